#pragma once

#include "GalleryPage.h"

// Pages caught in the middle of an interaction: a menu highlighted from the keyboard, the task
// picker's list under the pointer, and the keyboard focus ring on the controls that draw it.
QList<GalleryPage> interactionGalleryPages();
