/* The plain C interface between the program and the window module (skyvane-window.so).
 * The module is loaded with dlopen only when there is a display, so a headless process never
 * maps GTK or WebKit. Everything that needs the program's own code (the binding script, the
 * interface's origin) is computed by the program and handed over as text. */
#ifndef SKYVANE_SHELL_WINDOW_ABI_H
#define SKYVANE_SHELL_WINDOW_ABI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The module is built with hidden visibility: only these functions are exported. */
#define SKYVANE_WINDOW_API __attribute__((visibility("default")))

/* Bumped whenever SkyvaneWindowSpec or the functions below change: a module left over from
 * another build is refused instead of being called with the wrong layout. */
#define SKYVANE_WINDOW_ABI_VERSION 2

typedef struct SkyvaneWindowSpec {
  int abi_version; /* SKYVANE_WINDOW_ABI_VERSION */
  const char* title;
  int width;
  int height;
  const char* url;            /* the interface, served by the program's backend */
  const char* binding_script; /* injected at document start into the top frame */
  /* The application id desktop notifications are sent under; the desktop entry is named
   * after it (<app_id>.desktop), which is how the desktop finds the sender's name and icon. */
  const char* app_id;
  /* The module's messages go through the program's log; may be NULL. */
  void (*log)(const char* line);
} SkyvaneWindowSpec;

/* Shows the window and blocks until it is closed or skyvane_window_quit is called.
 * Returns 0, or nonzero with a message in err (NUL-terminated, at most errlen bytes). */
typedef int (*SkyvaneWindowRunFn)(const SkyvaneWindowSpec* spec, char* err, size_t errlen);
/* Ends skyvane_window_run from any thread; also valid before it starts. */
typedef void (*SkyvaneWindowQuitFn)(void);
/* Returns SKYVANE_WINDOW_ABI_VERSION of the module. */
typedef int (*SkyvaneWindowAbiFn)(void);
/* Hands a desktop notification to the running window's main loop, from any thread. Returns 0
 * when it was handed over, or nonzero with the reason in err (NUL-terminated, at most errlen
 * bytes) when no window runs or the desktop has no notification service to reach. Whether
 * the desktop then shows it is not reported back. */
typedef int (*SkyvaneWindowNotifyFn)(const char* title, const char* body, char* err, size_t errlen);

SKYVANE_WINDOW_API int skyvane_window_run(const SkyvaneWindowSpec* spec, char* err, size_t errlen);
SKYVANE_WINDOW_API void skyvane_window_quit(void);
SKYVANE_WINDOW_API int skyvane_window_abi_version(void);
SKYVANE_WINDOW_API int skyvane_window_notify(const char* title, const char* body, char* err, size_t errlen);

#ifdef __cplusplus
}
#endif

#endif /* SKYVANE_SHELL_WINDOW_ABI_H */
