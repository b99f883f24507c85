-- The system database shipped in the installation folder as main.db: the
-- extra modules the user can put on a board (Name as listed, Bin as the
-- extra loader takes it: "extra:" and the module file below the extras
-- folder), and compatibility flags of known plug-ins (Name as in the
-- effects database, Flags a text of flag words). The host only reads it.
CREATE TABLE extras (Name TEXT NOT NULL UNIQUE, Bin TEXT NOT NULL);
CREATE TABLE compatibility (Name TEXT NOT NULL COLLATE NOCASE UNIQUE, Flags TEXT);
INSERT INTO extras VALUES ('Spinlo', 'extra:Spinlo/Spinlo.ex');
INSERT INTO extras VALUES ('Rundle', 'extra:Rundle/Rundle.ex');
INSERT INTO extras VALUES ('Tikka', 'extra:Tikka/Tikka.ex');
INSERT INTO extras VALUES ('Ordala', 'extra:Ordala/Ordala.ex');
INSERT INTO extras VALUES ('Flipso 1', 'extra:Flipso1/Flipso1.ex');
INSERT INTO extras VALUES ('Flipso 2', 'extra:Flipso2/Flipso2.ex');
INSERT INTO extras VALUES ('Flipso 3', 'extra:Flipso3/Flipso3.ex');
INSERT INTO extras VALUES ('Flipso 4', 'extra:Flipso4/Flipso4.ex');
INSERT INTO extras VALUES ('Zonara', 'extra:Zonara/Zonara.ex');
INSERT INTO extras VALUES ('Tuner', 'extra:Tuner/Tuner.ex');
