#pragma once

#include "GalleryPage.h"

// The sign-in pages with sample content, in the pink, black and teal palettes.
// The pages one by one, then the whole sign-in view in each of its phases.
QList<GalleryPage> signInGalleryPages();
QList<GalleryPage> signInViewGalleryPages();
// The company choice with three companies, the last chosen one first.
QWidget *buildCompanyPage();
// The sign-in form with the last e-mail filled in.
QWidget *buildSignInFormPage();
