/* talvik: mobile UI framework over GTK+ 2. */
#ifndef TALVIK_H
#define TALVIK_H

#include "talvik-banner.h"
#include "talvik-controls.h"
#include "talvik-mime.h"
#include "talvik-note.h"
#include "talvik-program.h"
#include "talvik-volumebar.h"
#include "talvik-window.h"
#include "talvik-wizard.h"

#endif
