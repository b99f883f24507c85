// The splitter's programs, kept in a program file of its own among the
// user programs ("Zonara.prg"), and the zones a board keeps in its slot.
#include <filesystem>

#include "extras/splitter/zonara.h"
#include "host/storage/atomic_file.h"

namespace kelvo::zonara {
namespace {

// Only openProgramFile writes this name, on the root of a new file; readPrograms takes the
// children of whatever root a file has and does not compare its name.
constexpr const char* kRoot = "VuvuVereraro";
constexpr const char* kProgramFileName = "Zonara";

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Children can also be text or comment nodes, so the type is tested before the name; the match is
// exact and case-sensitive.
bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// Positions run from 0 to 63. The check has to come before place, which indexes its arrays
// unchecked.
bool validPosition(int position) { return position >= 0 && position < kProgramCount; }

// A value from a file, kept only when it lies in its field's range.
void readField(const xmlNode* element, const char* name, int lowest, int highest, int& field) {
  // The range is tested on the long, before it is narrowed to int. A value that is missing or out
  // of range leaves the field as it was: a transpose of 40 is above 36, so the zone keeps the one
  // it had.
  if (const std::optional<long> value = intAttribute(element, name); value && *value >= lowest && *value <= highest)
    field = static_cast<int>(*value);
}

// The "Zone" children of `element` over `zones`: those with an index of 0
// to 3, each attribute that is there and in range.
void readZones(const xmlNode* element, std::array<Zone, kZoneCount>& zones) {
  // What a missing zone or attribute leaves behind depends on the caller: a new StoredProgram
  // keeps Zone's defaults, while loadZones passes the zones in force, which keep their current
  // values.
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (!named(child, "Zone")) continue;
    const std::optional<long> index = intAttribute(child, "index");
    if (!index || *index < 0 || *index >= kZoneCount) continue;
    Zone& zone = zones[static_cast<std::size_t>(*index)];
    readField(child, "out_channel", 0, kChannelCount - 1, zone.outChannel);
    readField(child, "split_lower", 0, kNoteCount - 1, zone.splitLower);
    readField(child, "split_upper", 0, kNoteCount - 1, zone.splitUpper);
    readField(child, "transpose", kLowestTranspose, kHighestTranspose, zone.transpose);
    readField(child, "program_change", 0, kNoteCount - 1, zone.programChange);
  }
}

void writeZones(xmlNode* element, const std::array<Zone, kZoneCount>& zones) {
  for (int z = 0; z < kZoneCount; ++z) {
    const Zone& zone = zones[static_cast<std::size_t>(z)];
    xmlNode* child = xmlNewChild(element, nullptr, X("Zone"), X(""));
    // readZones finds the zone by this index, so the order of the children carries no meaning.
    setIntAttribute(child, "index", z);
    setIntAttribute(child, "out_channel", zone.outChannel);
    setIntAttribute(child, "split_lower", zone.splitLower);
    setIntAttribute(child, "split_upper", zone.splitUpper);
    setIntAttribute(child, "transpose", zone.transpose);
    setIntAttribute(child, "program_change", zone.programChange);
  }
}

// The program at `position`, in the array the host's functions read. A
// program's identifier is its position: a board finds it by that, and
// programs never move.
void place(Splitter& s, int position, std::unique_ptr<StoredProgram> program) {
  if (program != nullptr) {
    // The record points into the program's own string. Moving the unique_ptr below leaves the
    // StoredProgram where it is on the heap, so the pointer holds as long as the name is not
    // changed afterwards; callers set the name first.
    program->record.name = program->name.data();
    program->record.id = position;
  }
  auto& at = s.programs[static_cast<std::size_t>(position)];
  at = std::move(program);
  // A null program empties the position in both arrays. The assignment above frees the program
  // that was there, so the host's pointer has to be replaced along with it.
  s.pedal->userPrograms[position] = at != nullptr ? &at->record : nullptr;
}

// Leaves out the note map, which is derived: changeZones rebuilds it when zones come back.
std::array<Zone, kZoneCount> currentZones(Splitter& s) { return zonesNow(s).zones; }

void readPrograms(Splitter& s, const xmlNode* root) {
  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (!named(child, "UserProgram")) continue;
    const std::optional<long> index = intAttribute(child, "index");
    // num_zones only has to be present; its value is not used. When two elements carry the same
    // index, the later one replaces the earlier in place.
    if (!index || !intAttribute(child, "num_zones") || !validPosition(static_cast<int>(*index))) continue;
    auto program = std::make_unique<StoredProgram>();
    program->name = textAttribute(child, "name").value_or("");
    readZones(child, program->zones);
    place(s, static_cast<int>(*index), std::move(program));
  }
}

bool saveFile(Splitter& s) {
  return s.pedal->programDoc != nullptr && s.pedal->programFile != nullptr &&
         saveXmlAtomically(s.pedal->programDoc, s.pedal->programFile);
}

}  // namespace

// Without a prefix the path is relative to the working directory: ./user/Zonara.prg.
std::string programFilePath(const Splitter& s) {
  const std::string prefix = s.context != nullptr && s.context->appPrefix != nullptr ? s.context->appPrefix : ".";
  return prefix + "/user/" + kProgramFileName + ".prg";
}

void openProgramFile(Splitter& s) {
  Pedal* pedal = s.pedal;
  const std::string path = programFilePath(s);
  pedal->programFile = ownedText(path);
  std::error_code ignored;
  if (std::filesystem::exists(path, ignored)) {
    // Unreadable: the default zones, and saving does nothing.
    pedal->programDoc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (pedal->programDoc == nullptr) std::printf("Zonara: cannot read %s\n", path.c_str());
  } else {
    pedal->programDoc = xmlNewDoc(X("1.0"));
    xmlDocSetRootElement(pedal->programDoc, xmlNewNode(nullptr, X(kRoot)));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    // Comes after programFile and programDoc are set, because saveFile writes nothing unless it
    // has both.
    saveFile(s);
  }
  if (xmlNode* root = pedal->programDoc != nullptr ? xmlDocGetRootElement(pedal->programDoc) : nullptr)
    readPrograms(s, root);
  pedalUpdateNumUserPrograms(pedal);
}

void closeProgramFile(Splitter& s) {
  Pedal* pedal = s.pedal;
  // Frees the programs and clears the host's pointers to them in the same pass.
  for (int position = 0; position < kProgramCount; ++position) place(s, position, nullptr);
  if (pedal->programDoc != nullptr) xmlFreeDoc(pedal->programDoc);
  pedal->programDoc = nullptr;
  std::free(pedal->programFile);
  pedal->programFile = nullptr;
}

int selectProgram(Splitter& s, int listIndex) {
  Pedal* pedal = s.pedal;
  // Only a list index the list has: the host's arithmetic answers any other
  // with a position that may hold another program.
  if (listIndex < 0 || listIndex >= *pedal->userProgramCount) return 0;
  const int position = pedalGetUserProgramIndexFromListIndex(pedal, listIndex);
  if (!validPosition(position) || s.programs[static_cast<std::size_t>(position)] == nullptr) return 0;
  pedal->programListIndex = listIndex;
  pedal->programType = 1;
  pedal->userProgramId = position;
  // Copied before changeZones takes zonesLock. Unlike loadZones, this replaces every field of all
  // four zones.
  const std::array<Zone, kZoneCount> stored = s.programs[static_cast<std::size_t>(position)]->zones;
  changeZones(s, [&stored](ZoneSet& set) { set.zones = stored; });
  return 1;
}

void saveProgram(Splitter& s, int position, const char* name) {
  Pedal* pedal = s.pedal;
  if (pedal->programDoc == nullptr || !validPosition(position)) return;
  xmlNode* root = xmlDocGetRootElement(pedal->programDoc);
  if (root == nullptr) return;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (named(child, "UserProgram") && intAttribute(child, "index") == position) {
      // xmlFreeNode does not detach a node from its siblings, so it is unlinked first. The loop
      // has to end here, since its next step would read the freed node.
      xmlUnlinkNode(child);
      xmlFreeNode(child);
      break;
    }
  }
  auto program = std::make_unique<StoredProgram>();
  program->name = name != nullptr ? name : "";
  program->zones = currentZones(s);
  // The element is filled from program before place takes it over; after the std::move the pointer
  // is null.
  xmlNode* element = xmlNewChild(root, nullptr, X("UserProgram"), X(""));
  setTextAttribute(element, "name", program->name);
  setIntAttribute(element, "index", position);
  setIntAttribute(element, "num_zones", kZoneCount);
  writeZones(element, program->zones);
  place(s, position, std::move(program));
  saveFile(s);
  pedalUpdateNumUserPrograms(pedal);
  // Looked up after place, so the program just saved is already in the host's array.
  const int listIndex = pedalGetListIndexFromUserProgramIndex(pedal, position);
  showProgramList(s);
  if (GtkStompa* stompa = pedalWidget(pedal)) {
    stompa_set_program(stompa, listIndex);
    stompa_set_program_changed(stompa, 0);
    redrawPedalWidget(pedal);
  }
  // Set with or without a widget, making the saved program the chosen one as selectProgram does.
  // The edited flag is cleared because the stored zones were just copied from those in force.
  pedal->programListIndex = listIndex;
  pedal->programType = 1;
  pedal->userProgramId = position;
  pedal->edited = 0;
}

void saveZones(Splitter& s, xmlNode* slot) {
  xmlNode* element = newUserProgramElement(slot);
  // The same num_zones and Zone children as in the program file, so readZones serves both; no name
  // or position is written here.
  setIntAttribute(element, "num_zones", kZoneCount);
  writeZones(element, currentZones(s));
}

void loadZones(Splitter& s, xmlNode* element) {
  if (element == nullptr) return;
  // The element is read under zonesLock, so its values, the new note map and the published set go
  // through as one change.
  changeZones(s, [element](ZoneSet& set) { readZones(element, set.zones); });
}

}  // namespace kelvo::zonara
