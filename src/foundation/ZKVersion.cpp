#include "foundation/ZKVersion.h"

#ifndef CORVALINTHROP_VERSION_STRING
 #error "The build must define CORVALINTHROP_VERSION_STRING (the project version)."
#endif

juce::String ZKVersion::text()
{
    return CORVALINTHROP_VERSION_STRING;
}

VersionNumber ZKVersion::current()
{
    return VersionNumber (text());
}
