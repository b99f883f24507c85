// Index arithmetic over a pedal's user programs. The program list shows the
// user programs in file-position order (empty positions skipped), then the
// factory programs. Exported to modules (the set-list and the splitter).
#include <libintl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/pedals/pedal.h"

namespace {

// Positions that can be looked at: the array may be missing or shorter
// than a module claims only if the module is broken, so never go past
// maxUserPrograms.
int positionCount(const Pedal* pedal) { return pedal->userPrograms == nullptr ? 0 : pedal->maxUserPrograms; }

bool occupied(const Pedal* pedal, int position) { return pedal->userPrograms[position] != nullptr; }

}  // namespace

std::string pedalDefaultUserProgramName(int listIndex) {
  char text[PEDAL_TEXT_SIZE];
  std::snprintf(text, sizeof text, gettext("USER %02d"), listIndex);
  return text;
}

extern "C" {

void pedalUpdateNumUserPrograms(Pedal* pedal) {
  if (pedal == nullptr || pedal->userProgramCount == nullptr) return;
  int count = 0;
  for (int position = 0; position < positionCount(pedal); ++position) count += occupied(pedal, position) ? 1 : 0;
  *pedal->userProgramCount = count;
}

int pedalGetListIndexFromUserProgramIndex(Pedal* pedal, int position) {
  if (pedal == nullptr) return -1;
  if (position <= 0) return 0;
  const int end = position < positionCount(pedal) ? position : positionCount(pedal);
  int listIndex = 0;
  for (int p = 0; p < end; ++p) listIndex += occupied(pedal, p) ? 1 : 0;
  return listIndex;
}

int pedalGetUserProgramIndexFromListIndex(Pedal* pedal, int listIndex) {
  if (pedal == nullptr) return -1;
  if (pedal->userPrograms == nullptr) return 0;
  int seen = 0;
  for (int position = 0; position < positionCount(pedal); ++position) {
    if (!occupied(pedal, position)) continue;
    if (seen == listIndex) return position;
    ++seen;
  }
  return seen;
}

int pedalGetUserProgramIDFromListIndex(Pedal* pedal, int listIndex) {
  if (pedal == nullptr) return -1;
  if (pedal->userPrograms == nullptr) return 0;
  int seen = 0;
  for (int position = 0; position < positionCount(pedal); ++position) {
    if (!occupied(pedal, position)) continue;
    if (seen == listIndex) return pedal->userPrograms[position]->id;
    ++seen;
  }
  return -1;
}

int pedalGetUserProgramListIndexFromID(Pedal* pedal, int id) {
  if (pedal == nullptr) return -1;
  if (pedal->userPrograms == nullptr) return 0;
  int seen = 0;
  for (int position = 0; position < positionCount(pedal); ++position) {
    if (!occupied(pedal, position)) continue;
    if (pedal->userPrograms[position]->id == id) return seen;
    ++seen;
  }
  return seen;
}

const char* pedalGetUserProgramName(Pedal* pedal, int position) {
  if (pedal == nullptr || position < 0 || position >= positionCount(pedal) || !occupied(pedal, position))
    return nullptr;
  return pedal->userPrograms[position]->name;
}

char** pedalGetUserProgramList(Pedal* pedal) {
  if (pedal == nullptr || pedal->userProgramCount == nullptr || *pedal->userProgramCount <= 0) return nullptr;
  const int count = *pedal->userProgramCount;
  char** list = static_cast<char**>(std::calloc(static_cast<std::size_t>(count), sizeof(char*)));
  if (list == nullptr) return nullptr;
  int listIndex = 0;
  for (int position = 0; position < positionCount(pedal) && listIndex < count; ++position) {
    if (!occupied(pedal, position)) continue;
    list[listIndex] = static_cast<char*>(std::calloc(PEDAL_TEXT_SIZE, 1));
    const char* name = pedal->userPrograms[position]->name;
    if (name != nullptr && name[0] != '\0')
      std::snprintf(list[listIndex], PEDAL_TEXT_SIZE, "%s", name);
    else
      std::snprintf(list[listIndex], PEDAL_TEXT_SIZE, "%s", pedalDefaultUserProgramName(listIndex).c_str());
    ++listIndex;
  }
  // A stale count (more than the array holds) still gives a full list.
  for (; listIndex < count; ++listIndex) {
    list[listIndex] = static_cast<char*>(std::calloc(PEDAL_TEXT_SIZE, 1));
    std::snprintf(list[listIndex], PEDAL_TEXT_SIZE, "%s", pedalDefaultUserProgramName(listIndex).c_str());
  }
  return list;
}

void pedalFreeUserProgramList(char** list, int count) {
  if (list == nullptr) return;
  for (int i = 0; i < count; ++i) std::free(list[i]);
  std::free(list);
}

}  // extern "C"
