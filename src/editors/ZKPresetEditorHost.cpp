/*
 * Keeps one shared factory object, created on first use and returned by reference.
 */
#include "editors/ZKPresetEditorHost.h"

ZKPresetEditorHost::SequenceManagerFactory& ZKPresetEditorHost::sequenceManagerFactory()
{
    static SequenceManagerFactory factory;
    return factory;
}
