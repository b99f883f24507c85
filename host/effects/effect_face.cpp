#include "host/effects/effect_face.h"

#include <gtk/gtk.h>
#include <libintl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/core/gdk_lock.h"
#include "host/effects/effect.h"
#include "host/effects/effect_operations.h"
#include "host/pedals/param_text.h"
#include "widgets/pedal_widget.h"

namespace {

// The server's xruns show as a badge this long after the last one.
constexpr long long kRecentXrunMs = 60000;

EffectSender* senderOf(EffectPedal* e) { return e->client != nullptr ? e->client->sender.get() : nullptr; }

GtkStompa* widgetOf(EffectPedal* e) {
  return e->head.widget != nullptr ? GTK_STOMPA(e->head.widget) : nullptr;
}

// The face has little room: a remark in brackets after the name
// ("Filter type (0=LP, 1=BP, 2=HP)") is left to the parameter table.
std::string faceLabel(std::string label) {
  const char close = label.empty() ? '\0' : label.back();
  const std::size_t open = close == ')' ? label.rfind('(') : close == ']' ? label.rfind('[') : std::string::npos;
  if (open == std::string::npos || open == 0) return label;
  label.erase(open);
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return label;
}

}  // namespace

void effectSetUpFace(EffectPedal* e) {
  GtkStompa* stompa = widgetOf(e);
  if (stompa == nullptr) return;
  EffectFace& face = e->face;
  const int count = e->head.params != nullptr ? std::min(e->head.paramCount, STOMPA_FACE_CONTROLS) : 0;
  for (int i = 0; i < count; ++i) {
    const ParamNameParts parts = paramNameParts(e->head.params[i].name);
    face.params.push_back(i);
    face.labels.push_back(faceLabel(parts.label));
    face.units.push_back(parts.unit);
    stompa_set_face_control(stompa, i, face.labels.back().c_str(), 0.0, "");
  }
  stompa_set_face_count(stompa, count);
  // A plug-in with nothing to set says so, rather than showing an empty screen.
  if (count == 0) stompa_set_face_note(stompa, gettext("NO SETTINGS"));
  effectWantFaceTexts({e});
}

namespace {

// Moves the dials of `pedal` whose values changed; true when its texts are
// to be asked for.
bool moveDials(Pedal* pedal) {
  if (!effectIsRecord(pedal)) return false;
  EffectPedal* e = effectOf(pedal);
  EffectSender* sender = senderOf(e);
  GtkStompa* stompa = widgetOf(e);
  if (e->face.params.empty() || sender == nullptr || stompa == nullptr) return false;
  const unsigned changes = sender->valueChanges();
  if (changes == e->face.valuesShown) return false;
  e->face.valuesShown = changes;
  bool moved = false;
  for (std::size_t i = 0; i < e->face.params.size(); ++i)
    if (const std::optional<float> value = sender->knownValue(e->face.params[i]))
      moved |= stompa_set_face_position(stompa, static_cast<gint>(i), *value) != FALSE;
  if (moved) gtk_widget_queue_draw(pedal->widget);
  return true;
}

}  // namespace

// The texts are wanted without waking the monitors: each takes them on its
// next round, within 100 ms. Waking twelve threads every tick would cost
// the tick more than all else it does.
void effectFacesTick(Chain* chain) {
  if (chain == nullptr) return;
  ChainSlotReader reading(chain);
  for (int slot = 0; slot < chain->numSlots; ++slot)
    if (Pedal* pedal = chainSlotPedal(chain, slot); moveDials(pedal)) effectOf(pedal)->face.textsWanted = true;
}

void effectShowFaceTexts(EffectPedal* e) {
  EffectFace& face = e->face;
  EffectSender* sender = senderOf(e);
  if (face.params.empty() || sender == nullptr) return;
  face.textsFor.resize(face.params.size());
  face.texts.resize(face.params.size());
  for (std::size_t i = 0; i < face.params.size(); ++i) {
    // A value the host does not know is read from the plug-in, which the
    // sender then knows too.
    std::optional<float> value = sender->knownValue(face.params[i]);
    if (!value) value = effectGetParam(&e->head, face.params[i]);
    if (face.textsFor[i] == value) continue;
    char text[PEDAL_TEXT_SIZE] = "";
    effectGetParamDisplay(&e->head, face.params[i], text);
    face.texts[i] = paramValueWithUnit(text, face.units[i]);
    face.textsFor[i] = value;
  }
  const std::vector<std::string>& texts = face.texts;
  GdkLock gdk;
  GtkStompa* stompa = widgetOf(e);
  if (stompa == nullptr) return;
  bool changed = false;
  for (std::size_t i = 0; i < face.params.size(); ++i) {
    // The latest value, which a move since the texts were asked for may
    // have changed: its own text follows on the next round.
    const double value = sender->knownValue(face.params[i]).value_or(stompa->face_positions[i]);
    changed |= stompa_set_face_control(stompa, static_cast<gint>(i), face.labels[i].c_str(), value,
                                       texts[i].c_str()) != FALSE;
  }
  if (changed) gtk_widget_queue_draw(e->head.widget);
}

int effectXrunLook(const EffectPedal* e, int count) {
  const Chain* chain = masterChain;
  if (count <= 0) return STOMPA_XRUNS_HIDDEN;
  if (e->editViewShown.load()) return STOMPA_XRUNS_NAMED;
  return chain != nullptr && chainXrunWithin(chain, kRecentXrunMs) ? STOMPA_XRUNS_SHORT : STOMPA_XRUNS_HIDDEN;
}

void effectShowXruns(EffectPedal* e) {
  GtkStompa* stompa = widgetOf(e);
  const Chain* chain = masterChain;
  if (stompa == nullptr || chain == nullptr) return;
  const int count = static_cast<int>(chainXrunsSinceBoardLoad(chain));
  stompa_set_xruns(stompa, count, effectXrunLook(e, count));
}
