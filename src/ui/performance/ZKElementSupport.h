#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

class ZKRelativePathResolver;

/**
    What the picture, button, pad and menu elements share: reading numbers from preset attributes
    and finding the pictures a preset names.
*/
namespace ZKElementSupport
{
/** True on the message thread (and only there may widgets be touched). */
bool isMessageThread();

/** Applies an element's pending values (its handleAsyncUpdate): at once on the message thread,
    dropping an update already queued (the pending values are the latest), otherwise later on the
    message thread. */
void applyPendingValues (juce::AsyncUpdater& element);

/** A number read from an attribute (texts by their leading number); anything not finite gives the
    default. */
double readNumber (const juce::var& value, double defaultValue);

/** An integer read from an attribute, kept inside int; anything not finite gives the default. */
int readInteger (const juce::var& value, int defaultValue);

/** RectanglePlacement flags for an `aspectRatioMode` text (lower-cased and trimmed): "stretch" fills
    the bounds, anything else keeps the proportions, centred, and never enlarges. */
int placementForAspectMode (const juce::String& text);

/** A picture named in a preset: the path is resolved against the preset folder, then the sample
    folder, and taken from the preset's pictures (one shared copy, within the preset's memory budget);
    a resolver without preset pictures decodes through the guarded image decoder into the image cache
    (keyed by the hash of the full path). A path that names no readable picture gives a null image and
    a line in the log (once per file while it stays as it is). Message thread only. */
juce::Image loadPresetImage (const ZKRelativePathResolver* resolver, const juce::String& path);
} // namespace ZKElementSupport
