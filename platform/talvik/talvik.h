/* talvik: mobile UI framework over GTK+ 2. */
#ifndef TALVIK_H
#define TALVIK_H

#include "talvik-program.h"
#include "talvik-window.h"

#endif
