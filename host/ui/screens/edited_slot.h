// What the edit screens share: the slot they work on (the board view's
// selected slot, State_Slot_Select.cursor on the visible page) and its
// pedal read as a slot reader, so the pedal stays while a handler uses it;
// and the record of what one visit of the edit view changed. Used with the
// GDK lock held.
#pragma once

#include <optional>

#include "host/audio/chain.h"
#include "host/ui/board_page.h"
#include "host/ui/state.h"

inline int uiEditedSlot() { return State_Slot_Select.cursor + pageOffset; }

// Makes `slot` the selected one: its place on its page (the page itself is
// the caller's to show).
void uiSelectSlot(int slot);

// What a visit of the edit view, and the editing screens opened from it,
// changed. Owned by the edit screens; reset when the edit view is entered
// (and at start-up); each field is cleared again where what it marks has
// been recorded.
struct EditVisit {
  int effParamChanged = 0;          // a parameter, assignment, Min or Max changed
  int effVisualChanged = 0;         // the plug-in's editor reported a change
  int moveActive = 0;               // MOVE mode of the edit view or the program list
  int movedPedalOriginalSlot = -1;  // where a pedal was moved away from, -1 none
  int pedalVolumeChanged = 0;       // the dial changed the edited pedal's level
};
extern EditVisit editVisit;
void uiResetEditVisit();

class EditedPedal {
 public:
  explicit EditedPedal(int slot = uiEditedSlot()) : chain_(masterChain), slot_(slot) {
    if (chain_ == nullptr) return;
    reader_.emplace(chain_);
    pedal_ = uiSlotPedal(chain_, slot_);
  }
  Pedal* get() const { return pedal_; }
  Pedal* operator->() const { return pedal_; }
  explicit operator bool() const { return pedal_ != nullptr; }
  int slot() const { return slot_; }
  Chain* chain() const { return chain_; }

 private:
  Chain* chain_;
  int slot_;
  std::optional<ChainSlotReader> reader_;
  Pedal* pedal_ = nullptr;
};
