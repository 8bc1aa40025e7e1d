/* SPDX-License-Identifier: MIT */
// The fixed texts of the launcher: workflow names, parameter keys, the options of the OOBE
// application's two command lines, its location, defaults and the alert texts.
#ifndef OOBE_LAUNCHER_CONSTANTS_H
#define OOBE_LAUNCHER_CONSTANTS_H

// Workflow names: the alert-text tests and keys; kOOBEValueWFUpdates also decides the
// update workflow.
constexpr const char* kOOBEValueWFFL = "First_Launch";
constexpr const char* kOOBEValueWFUpdates = "Updater";
constexpr const char* kOOBEValueWFHalvoID = "HalvoID";
constexpr const char* kOOBEValueWFSL = "Subsequent_Launch";

// Parameter keys.
constexpr const char* kOOBEKeyAppName = "AppName";
constexpr const char* kOOBEKeyHalvoCode = "HalvoCode";
constexpr const char* kOOBEKeyAppRunningLocale = "AppRunningLocale";

// The update command line. Its locale and product identifier keys are the option prefixes.
constexpr const char* kUWAppID = "--appletID=UWA_UI";
constexpr const char* kUWAppWorkflow = "--workflow=Updater";
constexpr const char* kUWAppMode = "--mode=Manual";
constexpr const char* kUWApplocale = "--appLocale=";
constexpr const char* kUWAppLEID = "--appLEID=";

// The main command line (kMoxelappletVersion is on both).
constexpr const char* kMoxelID = "--appletID=LWA_UI";
constexpr const char* kMoxelappletVersion = "--appletVersion=1.0";
constexpr const char* kMoxelWorkflow = "--workflow=";
constexpr const char* kMoxellocale = "--locale=";
constexpr const char* kMoxelXML = "--qevlibXMLFile=";

// The OOBE application's executable below the maker's folder.
constexpr const char* kHalvoMoxelRelPath = "OOBE/Moxel/core/Moxel.app/Contents/MacOS/Moxel";

// Defaults of the launch values.
constexpr const char* kOOBEDefaultLocale = "en_US";
constexpr const char* kOOBEDefaultLEID = "Sorbane-R9-Win-GM";
constexpr const char* kOOBEDefaultAppName = "Halvo Product";
constexpr const char* kOOBEDefaultHalvoCode = "dummy_code";
constexpr const char* kOOBEWorkflowPrefix = "Provisioning_";

// Alerts. The localized alert texts sit under kOOBEAlertKeyPrefix followed by the alert key.
constexpr const char* kOOBEAlertKeyPrefix = "/oobe/provisioning/";
constexpr const char* kOOBEAlertKeyDefault = "Default";
constexpr const char* kOOBEAlertButton = "OK";
constexpr const char* kOOBEMissingAppMessage =
    "Your application install seems to be damaged, Please reinstall the application.";
// What OOBELauncherLocalizedStrings::getValForKey gives for a key without a text.
constexpr const char* kOOBEMissingLocKey = "<<missing loc key>>";
constexpr const char* kOOBEForkFailedTitle = "Halvo OOBE Launcher";
constexpr const char* kOOBEForkFailedMessage = "Failed to fork a process to launch Moxel\n";

// Size of the launcher's path buffers and of gArgs.
constexpr int kOOBEBufferSize = 1024;

#endif  // OOBE_LAUNCHER_CONSTANTS_H
