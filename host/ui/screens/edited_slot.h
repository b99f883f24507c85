// The slot the editing screens work on: the board view's selected slot
// (State_Slot_Select.cursor on the visible page), and its pedal read as a
// slot reader, so the pedal stays while a handler uses it. Used with the
// GDK lock held.
#pragma once

#include <optional>

#include "host/audio/chain.h"
#include "host/ui/board_page.h"
#include "host/ui/state.h"

inline int uiEditedSlot() { return State_Slot_Select.cursor + pageOffset; }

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
