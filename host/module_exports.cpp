// Functions the extra modules call in the host. The linker keeps only what
// the host's own code references, and only what is linked in can be
// exported; this table references the rest.
#include "host/core/gdk_lock.h"
#include "host/storage/user_programs.h"
#include "widgets/pedal_widget.h"
#include "widgets/round_label.h"

namespace {

[[gnu::used]] void* const kModuleEntryPoints[] = {
    reinterpret_cast<void*>(pedalRenameUserProgramInXML),
    reinterpret_cast<void*>(pedalSwapUserProgramInXML),
    reinterpret_cast<void*>(pedalDeleteUserProgramInXML),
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
