/*
 * Edits a name of fixed length in place in inputString; dial, buttons and typed keys all work on
 * the cell at inputNameCharPointer. The dial steps through inputChar and writes the chosen
 * character straight into that cell. uiInitNameInput has to fill inputChar before the screen is
 * used; uiAskForName then loads the name, sets both destinations and switches, and nameInputEnter
 * derives pointer and selector from the text.
 */
#include "host/ui/screens/name_input.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>

#include <algorithm>
#include <cstring>

#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens.h"
#include "host/ui/screens/message.h"
#include "host/ui/state_machine.h"

char inputString[kNameLength + 1] = {};

namespace {

int inputNameCharPointer = 0;             // the edited cell, 0..9
int inputNameCharSelectorPageOffset = 0;  // the selector's place in inputChar, 0..36
char inputChar[kCharSetSize + 1] = {};    // space, "0".."9", "A".."Z"

constexpr int kLastCell = kNameLength - 1;
constexpr int kSelectorCells = 9;
constexpr int kSelectorMiddle = 4;

// Set when a typed character filled the last cell: a further typed
// character would only overwrite it, so it is refused until the pointer
// moves.
bool typedIntoLastCell = false;

bool isLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The selector's place of a character: "0" is 1, "A" is 11, anything else
// the space at 0.
int selectorPlaceOf(char c) {
  // "Z" is 90, so 90 - 54 gives 36, the last place; both offsets must match the order in which
  // uiInitNameInput fills inputChar.
  if (c >= 'A' && c <= 'Z') return c - 54;
  if (c >= '0' && c <= '9') return c - 47;
  return 0;
}

void setCell(int i, int selected) {
  GtkWidget* label = screenWidgets.charCells[i];
  GtkWidget* box = screenWidgets.charBoxes[i];
  if (label == nullptr || box == nullptr) return;
  const char c = inputString[i] != '\0' ? inputString[i] : ' ';
  const char text[2] = {c, '\0'};
  gtk_label_set_text(GTK_LABEL(label), text);
  gtk_widget_set_state(box, selected != 0 ? GTK_STATE_ACTIVE : GTK_STATE_NORMAL);
}

void redrawCellsFrom(int first) {
  for (int i = first; i < kNameLength; ++i) uiUpdateInputChar(i, i == inputNameCharPointer);
}

void movePointer(int to) {
  const int from = inputNameCharPointer;
  inputNameCharPointer = to;
  typedIntoLastCell = false;
  uiUpdateInputChar(from, 0);
  uiUpdateInputChar(to, 1);
}

// Removes the character left of the pointer; the rest moves up one place.
bool removeLeftOfPointer() {
  if (inputNameCharPointer == 0) return false;
  const int removed = inputNameCharPointer - 1;
  // With "ABCD" and the pointer on cell 3, removed is 2: seven bytes move from cells 3..9 to 2..8,
  // giving "ABD". The ranges overlap, hence memmove.
  std::memmove(inputString + removed, inputString + removed + 1, kLastCell - removed);
  inputString[kLastCell] = '\0';
  inputNameCharPointer = removed;
  typedIntoLastCell = false;
  redrawCellsFrom(removed);
  return true;
}

// Nothing on the page says what select does otherwise.
void showHint() {
  GObject* hint = builder != nullptr ? gtk_builder_get_object(builder, "lbInputNameHint") : nullptr;
  if (hint != nullptr && GTK_IS_LABEL(hint))
    gtk_label_set_text(GTK_LABEL(hint), _("The dial chooses the character.  SELECT confirms the name, BACK cancels."));
}

void nameInputEnter() {
  functionButtonSetType(0, kButtonLeft);
  functionButtonSetType(1, kButtonRight);
  functionButtonClear(2);
  buttonSetLabel(butFunc[2], "BACKSPACE");
  functionButtonSetType(3, kButtonBack);
  inputString[kNameLength] = '\0';
  // A name "ABC" puts the pointer on cell 3, ready to append; a full ten-character name is held at
  // cell 9.
  inputNameCharPointer = std::min(static_cast<int>(std::strlen(inputString)), kLastCell);
  // Bytes behind the end must be zero: once the dial overwrites the terminator under the pointer,
  // leftovers there would join the name.
  std::fill(inputString + inputNameCharPointer + 1, inputString + kNameLength + 1, '\0');
  typedIntoLastCell = false;
  redrawCellsFrom(0);
  uiUpdateCharSelector(1);
  uiSetDialFunction(_("CHAR +/-"));
  showHint();
}

int nameInputDial(int step) {
  inputNameCharSelectorPageOffset = std::clamp(inputNameCharSelectorPageOffset + step, 0, kCharSetSize - 1);
  inputString[inputNameCharPointer] = inputChar[inputNameCharSelectorPageOffset];
  uiUpdateInputChar(inputNameCharPointer, 1);
  uiUpdateCharSelector(0);
  return 1;
}

void followLetterOrDigit() {
  // On a space or the end the selector stays put, so the dial goes on from the place it last had.
  if (isLetterOrDigit(inputString[inputNameCharPointer])) uiUpdateCharSelector(1);
}

void moveLeft() {
  if (inputNameCharPointer == 0) return;
  movePointer(inputNameCharPointer - 1);
  followLetterOrDigit();
}

// Moving over the end of the name appends spaces: every cell up to the
// pointer then holds a character, so the name stored is the one shown.
void moveRight() {
  if (inputNameCharPointer == kLastCell) return;
  const int to = inputNameCharPointer + 1;
  // For "AB" with the pointer on cell 2, cells 2 and 3 both become spaces; without this, a
  // character set in cell 3 would lie behind a terminator and be lost.
  for (int i = 0; i <= to; ++i)
    if (inputString[i] == '\0') inputString[i] = ' ';
  movePointer(to);
  followLetterOrDigit();
}

void nameInputButton(int n) {
  switch (n) {
    case 0:
      moveLeft();
      break;
    case 1:
      moveRight();
      break;
    case 2:
      // Unlike the moves, this follows a space or the end too, which puts the selector at place 0.
      if (removeLeftOfPointer()) uiUpdateCharSelector(1);
      break;
    case 3:
      // The edits stay in inputString; cancelling does not put the initial name back.
      switchState(State_Input_Name.cancelState);
      break;
    case 4:
      switchState(State_Input_Name.nextState);
      break;
    default:
      break;
  }
}

// A typed character: capitals for small letters; none for other keys.
char typedCharacter(guint keyval) {
  // Key values of the Latin letters equal their ASCII codes and run in order, so the distance from
  // GDK_a picks the capital.
  if (keyval >= GDK_a && keyval <= GDK_z) return static_cast<char>('A' + (keyval - GDK_a));
  if ((keyval >= GDK_A && keyval <= GDK_Z) || (keyval >= GDK_0 && keyval <= GDK_9) || keyval == GDK_space)
    return static_cast<char>(keyval);
  return '\0';
}

bool typeCharacter(char c) {
  if (typedIntoLastCell) return false;  // the eleventh character does not fit
  const int at = inputNameCharPointer;
  // Overwrites the cell rather than inserting; the characters to the right keep their places.
  inputString[at] = c;
  if (at < kLastCell) {
    inputNameCharPointer = at + 1;
  } else {
    typedIntoLastCell = true;
  }
  uiUpdateInputChar(at, at == inputNameCharPointer);
  uiUpdateInputChar(inputNameCharPointer, 1);
  return true;
}

}  // namespace

void uiInitNameInput() {
  inputChar[0] = ' ';
  for (int i = 0; i < 10; ++i) inputChar[1 + i] = static_cast<char>('0' + i);
  for (int i = 0; i < 26; ++i) inputChar[11 + i] = static_cast<char>('A' + i);
  inputChar[kCharSetSize] = '\0';
  std::fill(std::begin(inputString), std::end(inputString), '\0');
  inputNameCharPointer = 0;
  inputNameCharSelectorPageOffset = 0;
  typedIntoLastCell = false;
}

bool uiProposeInputName(const std::string& name) {
  // Counts bytes, so a letter stored as two UTF-8 bytes uses up two of the ten. A refused name
  // leaves inputString untouched.
  if (name.size() > static_cast<std::size_t>(kNameLength)) {
    gchar* text = g_markup_printf_escaped("%s <b>'%s'</b> %s", _("The name"), name.c_str(),
                                          _("is longer than 10 characters!\nIt cannot be edited here."));
    showMessage(text);
    g_free(text);
    return false;
  }
  // Clearing first also supplies the terminator, which memcpy does not copy; with ten characters
  // it is the byte at index 10.
  std::fill(std::begin(inputString), std::end(inputString), '\0');
  std::memcpy(inputString, name.data(), name.size());
  return true;
}

bool uiAskForName(const std::string& initial, State* confirmed, State* cancelled, const char* title) {
  if (!uiProposeInputName(initial)) return false;
  State_Input_Name.nextState = confirmed;
  State_Input_Name.cancelState = cancelled;
  if (title != nullptr) uiSetTitle(title);
  switchState(&State_Input_Name);
  return true;
}

int uiNameInputPointer() { return inputNameCharPointer; }
int uiNameInputSelectorPlace() { return inputNameCharSelectorPageOffset; }

void uiUpdateInputChar(int i, int selected) {
  if (i < 0 || i >= kNameLength) return;
  setCell(i, selected);
}

void uiUpdateCharSelector(int follow) {
  if (follow != 0) inputNameCharSelectorPageOffset = selectorPlaceOf(inputString[inputNameCharPointer]);
  for (int j = 0; j < kSelectorCells; ++j) {
    GtkWidget* label = screenWidgets.charChoices[j];
    if (label == nullptr) continue;
    // The middle label, j = 4, shows the selected place. At place 0 the four labels before it fall
    // outside the set and show blanks, and those after it show "0" to "3".
    const int place = inputNameCharSelectorPageOffset + j - kSelectorMiddle;
    const char c = place >= 0 && place < kCharSetSize ? inputChar[place] : ' ';
    if (j == kSelectorMiddle) {
      gchar* markup = g_markup_printf_escaped("<b><u>%c</u></b>", c);
      gtk_label_set_markup(GTK_LABEL(label), markup);
      g_free(markup);
    } else {
      const char text[2] = {c, '\0'};
      gtk_label_set_text(GTK_LABEL(label), text);
    }
  }
}

bool nameInputKey(guint keyval) {
  // Same removal as button 2, but the selector is not moved.
  if (keyval == GDK_BackSpace) return removeLeftOfPointer();
  const char c = typedCharacter(keyval);
  return c != '\0' && typeCharacter(c);
}

void installNameInputScreen() {
  State_Input_Name.enter = nameInputEnter;
  State_Input_Name.dial = nameInputDial;
  State_Input_Name.button = nameInputButton;
}
