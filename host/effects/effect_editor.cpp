#include "host/effects/effect_editor.h"

#include <mutex>

#include "host/effects/effect.h"
#include "host/effects/rpc_methods.h"

void effectCloseEditor(Pedal* pedal) {
  if (pedal == nullptr || pedal->kind != PEDAL_KIND_EFFECT) return;
  EffectPedal* e = effectOf(pedal);
  std::lock_guard<EffectClientMutex> guard(e->client->lock);
  rpcBareCall(e->client->peer(), RPC_CLOSE_EDITOR);
  e->editorWindow = 0;
}
