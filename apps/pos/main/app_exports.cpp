// The symbols the app library exports to its host.
#include "apps/pos/main/kestrin_engine.h"

extern "C" {

// The version must match exactly: a host built for another version gets null instead of a table
// whose layout it could misread. The table is a static constant, so the host does not free it.
KESTRIN_EXPORT const KestrinEmbedderApi* KestrinGetEmbedderApi(uint32_t version) {
  return version == KESTRIN_EMBEDDER_API_VERSION ? pos::kestrinEmbedderApi() : nullptr;
}

// The plugin counts when the registrar was requested under this same constant;
// registerKestrinPlugin drops the call for a null or differently named registrar.
KESTRIN_EXPORT void AudioPlayerPluginRegisterWithRegistrar(KestrinPluginRegistrarRef registrar) {
  pos::registerKestrinPlugin(registrar, KESTRIN_PLUGIN_AUDIO_PLAYER);
}

KESTRIN_EXPORT void BatteryPluginRegisterWithRegistrar(KestrinPluginRegistrarRef registrar) {
  pos::registerKestrinPlugin(registrar, KESTRIN_PLUGIN_BATTERY);
}

KESTRIN_EXPORT void SecureStoragePluginRegisterWithRegistrar(KestrinPluginRegistrarRef registrar) {
  pos::registerKestrinPlugin(registrar, KESTRIN_PLUGIN_SECURE_STORAGE);
}

KESTRIN_EXPORT void TextToSpeechPluginRegisterWithRegistrar(KestrinPluginRegistrarRef registrar) {
  pos::registerKestrinPlugin(registrar, KESTRIN_PLUGIN_TEXT_TO_SPEECH);
}

KESTRIN_EXPORT void UrlLauncherPluginRegisterWithRegistrar(KestrinPluginRegistrarRef registrar) {
  pos::registerKestrinPlugin(registrar, KESTRIN_PLUGIN_URL_LAUNCHER);
}

}  // extern "C"
