/* SPDX-License-Identifier: MIT */
/* oobe_launcher.h -- the public interface of the OOBE launcher library.
 *
 * A host application of the maker calls halvo_oobe_launcher to start the OOBE application
 * ("Moxel") in a named workflow:
 *
 *     static char code_key[] = "HalvoCode", code[] = "1234";
 *     static char locale_key[] = "AppRunningLocale", locale[] = "fr_FR";
 *     static char name_key[] = "AppName", name[] = "My Product";
 *     char* params[] = {code_key, code, locale_key, locale, name_key, name, NULL};
 *     int started = halvo_oobe_launcher(params, NULL, "First_Launch") == 0;
 *
 * The vector is char** for existing hosts; the launcher never writes through it. Static
 * writable arrays, as here, are valid C89 (an aggregate's initializers must be constant)
 * and C++ (a string literal is const there, and -Wwrite-strings rejects char* to one).
 *
 * The call writes the parameters to an XML parameter file in /tmp (see oobelibMoxelCall.h),
 * starts <common files>/Halvo/OOBE/Moxel/core/Moxel.app/Contents/MacOS/Moxel as a child
 * process and returns without waiting for it. The common files folder is /opt, or the
 * folder named by the environment variable QEV_COMMON_FILES_DIR (ignored by set-user-id
 * hosts). When the OOBE application is not installed, an alert says so instead.
 *
 * Every alert of the library goes through the alert presenter (OOBE_SetAlertPresenter).
 * The C entry points can be called from C; the alert functions with strings need C++.
 *
 * Languages: this header, qev_utility.h and oobelauncher_version.h build as C89, C99 and
 * any C++. Compiled as C++17 or later it also declares the C++ part (OOBE_LaunchAlert,
 * CommonUtils::showAlert, and the classes of OOBELauncherLocalizedStrings.h and
 * oobelibMoxelCall.h, which it includes); under an older C++ it declares the C interface
 * only, as for C, and the C++ headers stop with an #error naming the requirement.
 *
 * Threads. Everything runs on the caller's thread; the library starts no thread. Separate
 * launches, alerts, parameter objects, string tables, dictionaries and values on separate
 * threads never interfere: halvo_oobe_launcher, OOBE_LaunchAlert, CommonUtils::showAlert and
 * OOBE_SetAlertPresenter may be called from any number of threads at once. Beyond that, one
 * fully loaded quarbit::Dictionary may be shared by many threads for lookups (Lookup, IsValid,
 * the hand-outs of the values it returns); its iteration (HasMoreKey/NextKey) and Read stay one
 * thread at a time, and so does each oobelibMoxelCall and OOBELauncherLocalizedStrings object.
 * OOBE_GetArgs writes the one process-wide buffer gArgs without a lock: one thread at a time
 * calls it or reads gArgs.
 *
 * Child processes. The OOBE application starts with only descriptors 0, 1 and 2 of the host
 * (whatever else the host has open, with or without close-on-exec, stays its own), an empty
 * signal mask, every signal at its default disposition, and the host's environment. It is not
 * the host's child: a short-lived intermediate process starts it and is reaped by the launcher
 * before halvo_oobe_launcher returns, and the application is then adopted by init (or by the
 * host itself when the host made itself a child subreaper or is the first process of its PID
 * namespace, which then reaps it as its own).
 * So a launch leaves no process for the host to reap, whatever the number of launches; the
 * launcher never waits for, signals or reaps any process it did not start. The intermediate
 * sends the host no SIGCHLD, and the host's wait calls see it only when they ask for clone
 * children (__WALL or __WCLONE), in which case reaping it first changes nothing of the launch.
 * The default alert presenter's zenity is the host's child while the dialog is up; the
 * presenter reaps it by its process id (a host that reaps it first only makes the alert go to
 * standard error as well).
 */
#ifndef OOBE_LAUNCHER_H
#define OOBE_LAUNCHER_H

#include <stddef.h>

#include "oobelauncher_version.h"
#include "qev_export.h"

#ifdef __cplusplus
#if __cplusplus >= 201703L
#include "OOBELauncherLocalizedStrings.h"
#include "oobelibMoxelCall.h"
#include "qevlib_stl_allocator.h"
#endif
extern "C" {
#endif

/* Starts the OOBE application in `workflow`.
 *
 * params: key, value, key, value, ... read up to the first null key or null value; may be
 *   NULL. The first occurrence of a key wins. Keys read by the launcher: "AppName" (the
 *   display name, alert title; default "Halvo Product"), "AppRunningLocale" (default
 *   "en_US") and "HalvoCode" (default "dummy_code") for all workflows but the update one,
 *   "--appLocale=" (default "en_US") and "--appLEID=" (default "Sorbane-R9-Win-GM") for the
 *   update workflow. A key present with an empty value gives the empty string.
 * context: the host's opaque pointer, handed to OOBE_LaunchAlert and used for nothing else.
 * workflow: the workflow name. A name that occurs inside "Updater" ("Updater", "Update")
 *   selects the update command line:
 *     Moxel --appletID=UWA_UI --appletVersion=1.0 --workflow=Updater --mode=Manual
 *           --appLocale=LOCALE --appLEID=PRODUCT_ID
 *   and the parameter file is deleted before the application starts. Every other name:
 *     Moxel --appletID=LWA_UI --appletVersion=1.0 --workflow=Provisioning_CODE
 *           --locale=LOCALE --qevlibXMLFile=PATH
 *   and the parameter file is left for the application (PATH is empty when it could not
 *   be written whole; a partly written file is removed). Each option is one argument;
 *   values are never quoted or split.
 *
 * Returns 0 once the OOBE application has been started (its program replaced the new
 * process; the launcher never waits for it). Returns 1 when the OOBE application is not
 * installed, when what is at its path cannot be started (a folder, a file without execute
 * permission, not a program, arguments longer than the kernel takes), or when the common
 * files folder is unavailable: the parameter file has been deleted and the alert shown and
 * dismissed. Also 1, with nothing done, for a NULL workflow or when memory runs out. When no
 * process can be created at all (the host's RLIMIT_NPROC reached, no memory for one), the
 * parameter file is deleted, the alert "Failed to fork a process to launch Moxel" (title
 * "Halvo OOBE Launcher") is shown and dismissed, and the result is 1. The library never ends
 * the host process: it calls no exit(), abort() or the like, whatever fails.
 *
 * The missing-application alert is in the language of the launch's locale ("AppRunningLocale"
 * or "--appLocale="), which may be a POSIX name ("fr_CA.UTF-8", "de_DE@euro"), a BCP 47 tag
 * ("fr-CA", "zh-Hant-TW") or a bare language ("fr"), in any letter case: the shipped dictionary
 * of the same language and territory, else the one of the script the locale names (zh-Hant,
 * zh-Hans) or its territory implies (zh_HK, zh_MO, zh_SG), else the one of the same language
 * (en_GB for English outside the US and Canada), else en_US; "C", "POSIX", "" and anything
 * that does not parse get en_US (README.md lists what each shipped dictionary answers for).
 * A dictionary that cannot be read, or lacks the text, gives the en_US text, and the built-in
 * English text is shown only when neither has it. The command line and the parameter file
 * carry the locale exactly as given. */
QEV_EXPORT int halvo_oobe_launcher(char** params, void* context, const char* workflow);

/* Joins values (a NULL-ended vector, every element in order) into gArgs, each element
 * preceded by one space, cut to 1023 bytes: {"a", "b"} gives " a b". Returns the length
 * the uncut text had at the last element, or 0 for an empty (or NULL) vector. gArgs is
 * shared and written without a lock. */
QEV_EXPORT int OOBE_GetArgs(char** values);

/* The version of the loaded library as "MAJOR.MINOR.PATCH", a static string (never NULL,
 * never freed). It equals OOBELAUNCHER_VERSION_STRING of the headers the library was built
 * with; a host compiled against other headers can compare the two. Thread-safe. */
QEV_EXPORT const char* OOBE_GetVersion(void);

/* The text of the last OOBE_GetArgs call; zero at load. */
QEV_EXPORT extern char gArgs[1024];

/* The size of gArgs, 1024. Changing it does not change the bound OOBE_GetArgs uses. */
QEV_EXPORT extern int nBufferSize;

/* An alert presenter: shows the alert (all texts UTF-8, plain text, never a format) and
 * returns when the user has dismissed it. Its result is the alert's result. */
typedef int (*OOBEAlertPresenter)(const char* title, const char* message, const char* button,
                                  void* userData);

/* Sends every alert of the library to presenter, with userData; NULL restores the default
 * presenter. Returns 0. Process-wide; may be called from any thread, and an alert already
 * under way keeps the presenter it started with.
 *
 * The default presenter shows a zenity dialog when DISPLAY or WAYLAND_DISPLAY is set and waits
 * until it is dismissed. Whenever the dialog could not be shown (zenity missing, failing to
 * start, unable to open the display, or ending in any other way than through the user), it
 * writes "TITLE: MESSAGE" and a line feed to standard error instead, so no alert is lost;
 * without a graphical session it writes there at once. */
QEV_EXPORT int OOBE_SetAlertPresenter(OOBEAlertPresenter presenter, void* userData);

#if defined(__cplusplus) && __cplusplus >= 201703L
/* Shows an alert through CommonUtils::showAlert and returns 0. context is ignored.
 *
 * Exported under its plain name like the other entry points. Its strings are C++ objects
 * passed by value, so only C++ code can call it; C linkage changes nothing but the name.
 * Never throws. */
QEV_EXPORT int OOBE_LaunchAlert(void* context, qevlib_string title, qevlib_string message,
                                qevlib_string button);
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus) && __cplusplus >= 201703L

namespace CommonUtils {

/* Shows an application-modal alert with title and message through the alert presenter
 * and returns its result once the user has dismissed it. The button text goes to the
 * presenter; the default presenter shows its single default button whatever it says. */
QEV_EXPORT int showAlert(qevlib_string title, qevlib_string message, qevlib_string button);

}  // namespace CommonUtils
#endif

#endif /* OOBE_LAUNCHER_H */
