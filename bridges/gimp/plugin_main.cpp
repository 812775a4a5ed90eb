// The GIMP 2.10 plug-in: one procedure per image-filter module on the host
// library's search path, under Filters > Image Filter > the module's name.
// Interactively a dialog built from the module's manifest with a live
// preview; from Script-Fu or batch mode the parameters are arguments.
#include <libgimp/gimp.h>

#include <string>
#include <vector>

#include "drawable_pixels.h"
#include "filter_dialog.h"
#include "filter_values.h"
#include "module_catalog.h"

namespace {

const char kMenuPath[] = "<Image>/Filters/Image Filter";

// GIMP calls this to learn which procedures the plug-in provides. The argument order set up here,
// three fixed ones and then the module's own, is the order ValuesFromArguments reads them back in.
void Query() {
    for (const ModuleInfo& module : ListModules()) {
        std::vector<GimpParamDef> arguments = {
            {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
             const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
            {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
            {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"),
             const_cast<gchar*>("Drawable to filter (RGB, RGBA or grey)")},
        };
        std::vector<std::string> texts;  // the names and blurbs the definitions point to
        // The definitions hold raw pointers into these strings, so the vector must not reallocate
        // while it is filled. Each parameter adds two strings: with two parameters, four are
        // pushed into room for six.
        texts.reserve(2 * module.parameters.size() + 2);
        for (const ParameterInfo& parameter : module.parameters) {
            texts.push_back(parameter.name);
            const gchar* name = texts.back().c_str();
            texts.push_back(parameter.description + " (" + parameter.unit + "; " +
                            std::to_string(parameter.recordMinimum) + " to " +
                            std::to_string(parameter.recordMaximum) + ", default " +
                            std::to_string(parameter.defaultValue) + ")");
            arguments.push_back({GIMP_PDB_INT32, const_cast<gchar*>(name),
                                 const_cast<gchar*>(texts.back().c_str())});
        }
        // Without a manifest the module is driven by one string instead of one integer per
        // parameter, which ValuesFromArguments then expects as the fourth argument.
        if (!module.hasManifest) {
            arguments.push_back({GIMP_PDB_STRING, const_cast<gchar*>("settings"),
                                 const_cast<gchar*>("A whole settings record for the module")});
        }
        const std::string procedure = module.ProcedureName();
        const std::string label = module.displayName + "...";
        const std::string help = module.description + " (image-filter module " + module.module +
                                 ", " + module.path + ")";
        // The strings and both vectors must stay alive until this call returns, since it is handed
        // pointers into them.
        gimp_install_procedure(procedure.c_str(), module.description.c_str(), help.c_str(),
                               "image-filter developers", "image-filter developers", "2026",
                               label.c_str(), "RGB*, GRAY*", GIMP_PLUGIN,
                               static_cast<gint>(arguments.size()), 0, arguments.data(), nullptr);
        // The menu entry refers to the procedure by name, so the procedure has to be installed
        // first.
        gimp_plugin_menu_register(procedure.c_str(), kMenuPath);
    }
}

// The values of a non-interactive call, or false when they do not fit.
bool ValuesFromArguments(const ModuleInfo& module, gint count, const GimpParam* arguments,
                         FilterValues& values) {
    // Counts the run mode, image and drawable too: a manifest with two parameters needs 5
    // arguments, and a module without a manifest needs 4.
    const size_t expected = 3 + (module.hasManifest ? module.parameters.size() : 1);
    if (count != static_cast<gint>(expected)) return false;
    if (!module.hasManifest) {
        // A null string is turned into an empty record, because a std::string cannot be built from
        // a null pointer.
        values.record = arguments[3].data.d_string != nullptr ? arguments[3].data.d_string : "";
        return true;
    }
    // Writes by index, so values must already hold an entry for each parameter; Run passes in what
    // FilterValues::Defaults returned.
    for (size_t i = 0; i < module.parameters.size(); ++i) {
        values.values[i] = arguments[3 + i].data.d_int32;
    }
    return true;
}

// Filters the selected part of the drawable; false with the reason.
bool FilterDrawable(const ModuleInfo& module, const FilterValues& values, gint32 image,
                    gint32 drawable, std::string& error) {
    image_filter_instance* filter = CreateFilter(module, values, error);
    if (filter == nullptr) return false;
    DrawablePixels pixels;
    std::vector<uint8_t> result;
    // Filtering goes into a separate result buffer, so a failed read or filter returns before
    // anything is written to the drawable or to the undo history.
    const bool ok = pixels.Read(drawable, error) && pixels.Filter(filter, result, error);
    image_filter_instance_destroy(filter);
    if (!ok) return false;
    // The group makes everything Write does to the image a single undo step.
    gimp_image_undo_group_start(image);
    pixels.Write(drawable, result);
    gimp_image_undo_group_end(image);
    return true;
}

void Run(const gchar* name, gint count, const GimpParam* arguments, gint* returnCount,
         GimpParam** returned) {
    // GIMP reads the return values after Run has returned, so the array and the text it points to
    // must outlive the call.
    static GimpParam results[2];
    static std::string message;
    *returnCount = 1;
    *returned = results;
    results[0].type = GIMP_PDB_STATUS;
    results[0].data.d_status = GIMP_PDB_SUCCESS;
    // Sets the status and adds the reason as a second return value. The text is copied into the
    // static message first, since why may be a temporary. Only interactive runs also show it to
    // the user.
    auto fail = [&](GimpPDBStatusType status, const std::string& why, bool interactive) {
        message = why;
        if (interactive) g_message("%s", message.c_str());
        results[0].data.d_status = status;
        results[1].type = GIMP_PDB_STRING;
        results[1].data.d_string = const_cast<gchar*>(message.c_str());
        *returnCount = 2;
    };

    // The three fixed arguments are read by index below, so their presence is checked first.
    if (count < 3) return fail(GIMP_PDB_CALLING_ERROR, "Too few arguments.", false);
    const auto runMode = static_cast<GimpRunMode>(arguments[0].data.d_int32);
    const bool interactive = runMode == GIMP_RUN_INTERACTIVE;
    const gint32 image = arguments[1].data.d_image;
    const gint32 drawable = arguments[2].data.d_drawable;
    // GEGL has to be initialised before any of its buffers are used.
    gegl_init(nullptr, nullptr);

    ModuleInfo module;
    // The name is the one Query installed. A run is a new process that shares nothing with the
    // Query call, so the module is looked up again, and it may have been removed since.
    if (!FindModule(name, module)) {
        return fail(GIMP_PDB_EXECUTION_ERROR,
                    std::string("Image Filter: no module is installed for ") + name, interactive);
    }
    FilterValues values = FilterValues::Defaults(module);
    switch (runMode) {
        case GIMP_RUN_INTERACTIVE:
            values.LoadLast(module);
            if (!RunFilterDialog(module, drawable, values)) {
                // Cancelling is reported as a status without a message, and returning here also
                // keeps SaveLast from storing the abandoned values.
                results[0].data.d_status = GIMP_PDB_CANCEL;
                return;
            }
            break;
        case GIMP_RUN_NONINTERACTIVE:
            if (!ValuesFromArguments(module, count, arguments, values)) {
                return fail(GIMP_PDB_CALLING_ERROR,
                            "Image Filter: " + module.module + " takes " +
                                std::to_string(module.hasManifest ? module.parameters.size() : 1) +
                                " values after the drawable",
                            false);
            }
            break;
        // Repeating the filter with its last values ends up here: the same loading as the
        // interactive case, without the dialog.
        default: values.LoadLast(module); break;
    }

    gimp_progress_init((module.displayName + "...").c_str());
    std::string error;
    if (!FilterDrawable(module, values, image, drawable, error)) {
        return fail(GIMP_PDB_EXECUTION_ERROR, "Image Filter: " + module.module + ": " + error,
                    interactive);
    }
    gimp_progress_update(1.0);
    // A non-interactive caller may run many procedures in a row, so refreshing the displays is
    // left to it.
    if (runMode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
    // Reached only when filtering succeeded, so values that failed do not become the last used
    // ones. Non-interactive runs store theirs as well.
    values.SaveLast(module);
}

// The first two entries are the optional init and quit hooks, which are not used here.
const GimpPlugInInfo kPlugInInfo = {nullptr, nullptr, Query, Run};

}  // namespace

// gimp_main sets up the connection to GIMP and then calls Query or Run, depending on why GIMP
// started the process.
int main(int argc, char* argv[]) { return gimp_main(&kPlugInInfo, argc, argv); }
