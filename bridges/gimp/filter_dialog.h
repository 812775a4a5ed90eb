// The dialog of an interactive run: a slider and spin button per manifest
// parameter over its control range (a record entry for a module without a
// manifest), a live preview of the module's real output, Reset to the
// defaults.
#ifndef GIMP_IMAGE_FILTER_FILTER_DIALOG_H
#define GIMP_IMAGE_FILTER_FILTER_DIALOG_H

#include <libgimp/gimp.h>

#include "filter_values.h"
#include "module_catalog.h"

// Shows the dialog starting from `values`; true (with the values chosen)
// when the user pressed OK.
bool RunFilterDialog(const ModuleInfo& module, gint32 drawable, FilterValues& values);

#endif
