#pragma once
// Keeping the application's dialogs and the current project consistent: the user's settings go
// to a new project before it gets its device, and the project's own values come back into the
// dialogs after it has loaded. Changes made here are programmatic and raise no GUI events.

/// The dialogs' settings to the current project (before its device exists).
void ApplyDialogsToProject();
/// The current project's values to the dialogs, and the draw-mode and structure-style controls
/// to what the project supports.
void SyncDialogsFromProject();
/// The draw-mode and structure-style radios from the project's capabilities.
void SyncModalityControls();
/// Draw mode 0 particles, 1 structures, 2 both, to the application and the project.
void ApplyDrawMode(int iMode);
/// Structure style 0 lines, 1 balls, 2 ribbons, to the application and the project.
void ApplyStructureStyle(int iStyle);
