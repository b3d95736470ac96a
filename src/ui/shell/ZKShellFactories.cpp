#include "ui/shell/ZKShellFactories.h"

ZKShellFactories& ZKShellFactories::get()
{
    static ZKShellFactories factories;
    return factories;
}
