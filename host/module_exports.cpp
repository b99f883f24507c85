// Functions the extra modules call in the host. The linker keeps only what
// the host's own code references, and only what is linked in can be
// exported; this table references the rest.
#include "host/storage/user_programs.h"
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
};

}  // namespace
