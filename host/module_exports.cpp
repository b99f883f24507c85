// Functions the extra modules call in the host. The linker keeps only what
// the host's own code references, and only what is linked in can be
// exported; this table references the rest.
#include "host/audio/chain_slots.h"
#include "host/core/gdk_lock.h"
#include "host/pedals/pedal.h"
#include "host/storage/atomic_file.h"
#include "host/storage/board_files.h"
#include "host/storage/user_programs.h"
#include "widgets/pedal_widget.h"
#include "widgets/round_label.h"

namespace {

[[gnu::used]] void* const kModuleEntryPoints[] = {
    reinterpret_cast<void*>(pedalRenameUserProgramInXML),
    reinterpret_cast<void*>(pedalSwapUserProgramInXML),
    reinterpret_cast<void*>(pedalDeleteUserProgramInXML),
    // A module's own program file is saved as the host saves its own.
    reinterpret_cast<void*>(saveXmlAtomically),
    // The set-list puts its scenes on the board through the pedals' own
    // operations and the board's switch.
    reinterpret_cast<void*>(chainSetPedalActive),
    reinterpret_cast<void*>(pedalSetVolume),
    reinterpret_cast<void*>(pedalSetDefaultProgram),
    reinterpret_cast<void*>(pedalSetProgramFromListIndex),
    reinterpret_cast<void*>(pedalLoadDefaultProgramFromXML),
    reinterpret_cast<void*>(pedalSaveDefaultProgramToXML),
    reinterpret_cast<void*>(pedalSelectProgramInPedalWidgetList),
    reinterpret_cast<void*>(pedalProgramState),
    reinterpret_cast<void*>(saveBoardInGlobalXML),
    reinterpret_cast<void*>(round_label_new),
    reinterpret_cast<void*>(round_label_set_font),
    reinterpret_cast<void*>(round_label_set_text),
    reinterpret_cast<void*>(round_label_set_text_alignment),
    reinterpret_cast<void*>(stompa_new),
    reinterpret_cast<void*>(stompa_set_style),
    reinterpret_cast<void*>(stompa_set_vendor),
    reinterpret_cast<void*>(stompa_set_title),
    reinterpret_cast<void*>(stompa_set_list_title),
    reinterpret_cast<void*>(stompa_set_state),
    reinterpret_cast<void*>(stompa_set_enabled),
    reinterpret_cast<void*>(stompa_set_screenshot_surface),
    reinterpret_cast<void*>(stompa_set_auto_destroy_previous_screenshot),
    reinterpret_cast<void*>(stompa_set_program_list),
    reinterpret_cast<void*>(stompa_get_cur_program),
    reinterpret_cast<void*>(stompa_set_program),
    reinterpret_cast<void*>(stompa_scroll),
    reinterpret_cast<void*>(stompa_set_items_after_and_before),
    reinterpret_cast<void*>(stompa_set_program_changed),
    reinterpret_cast<void*>(stompa_set_cpu_usage),
    reinterpret_cast<void*>(stompa_set_xrun_count),
    reinterpret_cast<void*>(stompa_render),
    reinterpret_cast<void*>(stompa_get_picture),
#ifdef KELVO_LOCK_ORDER_CHECK
    reinterpret_cast<void*>(requireGdkLock),  // the module kit checks its main-loop work with it
#endif
};

}  // namespace
