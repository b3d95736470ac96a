/*
 * Defaults both buttons' destructors out of line, so they compile in one place.
 */
#include "ui/widgets/ZKButtons.h"

ZKTextButton::~ZKTextButton() = default;
ZKImageButton::~ZKImageButton() = default;
