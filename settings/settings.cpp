/*
 * Gives the extern settings its single definition; static storage zeroes it before main.
 */
#include "settings/settings.h"

RunSettings settings;
