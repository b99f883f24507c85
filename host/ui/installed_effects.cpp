/*
 * Adapts the effects database to the interface through which the effect loader asks about a
 * plug-in: each lookup by path is passed straight to the matching dB_Get_ function.
 * uiConnectEffectLoader hands the loader the adapter first and registers it afterwards.
 */
#include "host/ui/installed_effects.h"

#include "host/effects/effect.h"
#include "host/plugins/effects_db.h"

namespace {

class InstalledEffects : public EffectDatabase {
 public:
  std::optional<std::string> name(const std::string& path) const override { return dB_Get_Effect_Name(path); }
  std::optional<std::string> vendor(const std::string& path) const override { return dB_Get_Effect_Vendor(path); }
  std::optional<std::string> category(const std::string& path) const override {
    return dB_Get_Effect_Category(path);
  }
  std::optional<std::string> compatibilityFlags(const std::string& path) const override {
    return dB_Get_Effect_Compatibility_Flags(path);
  }
  std::optional<std::string> pedalStyle(const std::string& path) const override {
    return dB_Get_Effect_Pedal_Style(path);
  }
  cairo_surface_t* screenshot(const std::string& path) const override { return dB_Get_Effect_Screenshot(path); }
};

// The loader is given this object's address, so it needs static storage.
const InstalledEffects installedEffects;

}  // namespace

void uiConnectEffectLoader() {
  effectSetDatabase(&installedEffects);
  effectRegisterLoader();
}
