#pragma once
// Opening a project: the "Open Project" dialog, the choice of the project class by the file's
// extension, the order in which the new project gets the device, loads and shows in the
// dialogs, and the loading text painted while it loads.
#include <cstdint>
#include <string>
#include <string_view>

class ParticleSystem;
class WorkerThread;

/// The extension from the last '.' of the path to its end, dot included ("" without a dot).
std::string ProjectExtension(std::string_view path);
/// The project class for a lower-cased extension: a new project, or null when the extension is
/// not a project kind or its class is not available (`pKnown` tells which).
ParticleSystem* CreateProjectForExtension(std::string_view extension, bool* pKnown);

/// The "Open Project" dialog; opens the chosen project. A cancelled dialog changes nothing.
void OpenProjectDialog();

/// The text the loading thread shows now (the loading text and its dots).
std::string GetLoadingTextShown();
/// The loading text itself; written by the main thread only.
void SetLoadingText(const std::string& text);
/// The loading thread's routine: cycles the shown text through 0 to 5 dots every 400 ms while
/// the loading text is on.
std::uint32_t LoadingProgressThreadProc(void* pParameter);
/// The text followed by ".".
std::string AppendDot(const std::string& text);

/// Turns the loading text on and starts the loading thread.
WorkerThread* StartLoadingThread();
/// Turns the loading text off, waits for the thread to end and deletes it.
void StopLoadingThread(WorkerThread*& pThread);
