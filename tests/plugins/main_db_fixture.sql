-- The system database as the tests see it: extra modules and the
-- compatibility flags of a few plug-ins, some with quotes in their names.
CREATE TABLE extras (Name TEXT, Bin TEXT);
CREATE TABLE compatibility (Name TEXT, Flags TEXT);
INSERT INTO extras VALUES ('Player', 'extra:Spinlo/Spinlo.ex');
INSERT INTO extras VALUES ('Looper', 'extra:Rundle/Rundle.ex');
INSERT INTO extras VALUES ('Switch 1', 'extra:Flipso1/Flipso1.ex');
INSERT INTO extras VALUES ('O''Brien''s Tap', 'extra:Tikka/Tikka.ex');
INSERT INTO compatibility VALUES ('Big Amp', 'L_ENABLE_PIPE_SYNC_FOR_APP DOWNMIX_TO_STEREO');
INSERT INTO compatibility VALUES ('Joe''s Fuzz', 'DOWNMIX_TO_STEREO');
