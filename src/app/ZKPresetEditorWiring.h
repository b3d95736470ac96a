#pragma once

// Registers the preset editor as the shell's preset editor view.
namespace ZKPresetEditorWiring
{
void registerPresetEditor();
}
