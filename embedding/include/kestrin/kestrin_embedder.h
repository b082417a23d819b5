/* The engine embedding interface of the app library.
 *
 * A host program loads the app library at run time, asks it for this table of
 * functions and drives everything through it: engine, view, messenger, plugin
 * registrars. Plain C so that a host built by another compiler (the Win32 host)
 * can use it. All calls are made on the host's GUI thread. */
#ifndef KESTRIN_EMBEDDER_H_
#define KESTRIN_EMBEDDER_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KESTRIN_EXPORT __declspec(dllexport)
#else
#define KESTRIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KESTRIN_EMBEDDER_API_VERSION 1u

typedef struct KestrinEngine* KestrinEngineRef;
typedef struct KestrinViewController* KestrinViewControllerRef;
typedef struct KestrinMessenger* KestrinMessengerRef;
typedef struct KestrinPluginRegistrar* KestrinPluginRegistrarRef;
typedef struct KestrinMessageResponseHandle KestrinMessageResponseHandle;

/* Paths are UTF-8; relative paths are resolved against the host's folder. */
typedef struct {
  size_t struct_size;
  const char* project_path;     /* the project folder, "data" */
  const char* assets_path;      /* the engine's asset folder */
  const char* icu_data_path;    /* ICU data; optional where the system provides it */
  const char* aot_library_path; /* the compiled application */
  int entrypoint_argc;
  const char* const* entrypoint_argv; /* arguments after the program name, UTF-8 */
} KestrinEngineProperties;

/* An incoming message. `response_handle` must be answered exactly once through
 * `messenger_send_response`, possibly later. */
typedef struct {
  size_t struct_size;
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  KestrinMessageResponseHandle* response_handle;
} KestrinPlatformMessage;

typedef void (*KestrinMessageCallback)(KestrinMessengerRef messenger,
                                       const KestrinPlatformMessage* message, void* user_data);
/* A reply of size 0 means "not implemented" (no handler on the channel). */
typedef void (*KestrinBinaryReply)(const uint8_t* reply, size_t reply_size, void* user_data);
typedef void (*KestrinFrameCallback)(void* user_data);

typedef struct {
  size_t struct_size;
  uint32_t version;

  KestrinEngineRef (*engine_create)(const KestrinEngineProperties* properties);
  bool (*engine_destroy)(KestrinEngineRef engine);
  KestrinMessengerRef (*engine_get_messenger)(KestrinEngineRef engine);
  KestrinPluginRegistrarRef (*engine_get_plugin_registrar)(KestrinEngineRef engine,
                                                           const char* plugin_name);
  void (*engine_reload_system_fonts)(KestrinEngineRef engine);
  void (*engine_set_next_frame_callback)(KestrinEngineRef engine, KestrinFrameCallback callback,
                                         void* user_data);
  /* Offers a top-level window message to the engine first; true when it handled
   * it, with its result in *result. Only meaningful where the host owns a native
   * window procedure; elsewhere always false. */
  bool (*engine_process_external_window_message)(KestrinEngineRef engine, void* window,
                                                 unsigned int message, uintptr_t wparam,
                                                 intptr_t lparam, intptr_t* result);
  /* Re-attaches the engine's output to the process's standard streams after a
   * console was opened. */
  void (*resync_output_streams)(void);
  /* DPI of the monitor behind the native handle (a monitor on Windows, ignored
   * elsewhere). */
  unsigned int (*get_dpi_for_monitor)(void* monitor);

  /* The engine is owned by the view controller from here on. */
  KestrinViewControllerRef (*view_controller_create)(int width, int height,
                                                     KestrinEngineRef engine);
  void (*view_controller_destroy)(KestrinViewControllerRef controller);
  KestrinEngineRef (*view_controller_get_engine)(KestrinViewControllerRef controller);
  /* The engine's view: an HWND on Windows; where host and engine share one Qt,
   * the QWidget of the view, which the host re-parents. */
  void* (*view_controller_get_view)(KestrinViewControllerRef controller);
  void (*view_controller_force_redraw)(KestrinViewControllerRef controller);

  bool (*messenger_send)(KestrinMessengerRef messenger, const char* channel,
                         const uint8_t* message, size_t message_size);
  bool (*messenger_send_with_reply)(KestrinMessengerRef messenger, const char* channel,
                                    const uint8_t* message, size_t message_size,
                                    KestrinBinaryReply reply, void* user_data);
  void (*messenger_send_response)(KestrinMessengerRef messenger,
                                  KestrinMessageResponseHandle* handle, const uint8_t* data,
                                  size_t data_size);
  /* A null callback removes the channel's handler. */
  void (*messenger_set_callback)(KestrinMessengerRef messenger, const char* channel,
                                 KestrinMessageCallback callback, void* user_data);

  KestrinMessengerRef (*plugin_registrar_get_messenger)(KestrinPluginRegistrarRef registrar);
} KestrinEmbedderApi;

/* The one symbol a host resolves; null when the library does not speak `version`. */
KESTRIN_EXPORT const KestrinEmbedderApi* KestrinGetEmbedderApi(uint32_t version);
typedef const KestrinEmbedderApi* (*KestrinGetEmbedderApiFn)(uint32_t version);

/* The plugins the library carries, each registered by the host through the
 * registrar obtained under its own name. */
#define KESTRIN_PLUGIN_AUDIO_PLAYER "audio_player"
#define KESTRIN_PLUGIN_BATTERY "battery"
#define KESTRIN_PLUGIN_SECURE_STORAGE "secure_storage"
#define KESTRIN_PLUGIN_TEXT_TO_SPEECH "text_to_speech"
#define KESTRIN_PLUGIN_URL_LAUNCHER "url_launcher"

typedef void (*KestrinPluginRegisterFn)(KestrinPluginRegistrarRef registrar);
KESTRIN_EXPORT void AudioPlayerPluginRegisterWithRegistrar(KestrinPluginRegistrarRef registrar);
KESTRIN_EXPORT void BatteryPluginRegisterWithRegistrar(KestrinPluginRegistrarRef registrar);
KESTRIN_EXPORT void SecureStoragePluginRegisterWithRegistrar(KestrinPluginRegistrarRef registrar);
KESTRIN_EXPORT void TextToSpeechPluginRegisterWithRegistrar(KestrinPluginRegistrarRef registrar);
KESTRIN_EXPORT void UrlLauncherPluginRegisterWithRegistrar(KestrinPluginRegistrarRef registrar);

#ifdef __cplusplus
}

/* The plugins a host registers, in registration order: the registrar name and
 * the exported registration function. */
struct KestrinPluginEntry {
  const char* name;
  const char* registrationSymbol;
};
inline constexpr KestrinPluginEntry kKestrinPlugins[] = {
    {KESTRIN_PLUGIN_AUDIO_PLAYER, "AudioPlayerPluginRegisterWithRegistrar"},
    {KESTRIN_PLUGIN_BATTERY, "BatteryPluginRegisterWithRegistrar"},
    {KESTRIN_PLUGIN_SECURE_STORAGE, "SecureStoragePluginRegisterWithRegistrar"},
    {KESTRIN_PLUGIN_TEXT_TO_SPEECH, "TextToSpeechPluginRegisterWithRegistrar"},
    {KESTRIN_PLUGIN_URL_LAUNCHER, "UrlLauncherPluginRegisterWithRegistrar"},
};
#endif

#endif /* KESTRIN_EMBEDDER_H_ */
