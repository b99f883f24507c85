// A module's exports as the build checks them at configure time: with
// KELVO_EXPORT_CASE 0 they match their prototypes and must compile; every
// other case gets one of them wrong and must not.
#include <libxml/tree.h>

#include <cstdint>

extern "C" {

Pedal* extraInit(HostContext*, int*, char*) { return nullptr; }
void extraDestroy(Pedal*) {}
int extraProcess(std::uint32_t, void*) { return 0; }

#if KELVO_EXPORT_CASE == 0
void extraSaveDefaultProgramToXML(Pedal*, xmlNode*) {}
void extraSetParam(Pedal*, int, float, int) {}
int extraEditorButtonHandler(Pedal*, int, int) { return 0; }
#elif KELVO_EXPORT_CASE == 1
// The element returned where the table's entry returns nothing.
xmlNode* extraSaveDefaultProgramToXML(Pedal*, xmlNode* slot) { return slot; }
#elif KELVO_EXPORT_CASE == 2
// A parameter of another type.
void extraSetParam(Pedal*, int, double, int) {}
#elif KELVO_EXPORT_CASE == 3
// A parameter missing.
int extraEditorButtonHandler(Pedal*, int) { return 0; }
#endif

}  // extern "C"
