/*
 * Builds and runs the settings dialog around one DialogState that every signal handler shares. A
 * changed control writes its value into the state and invalidates the preview; the preview's
 * signal then creates a filter from those values, runs it on the whole selection and draws the
 * visible part. The caller's values are replaced only when the dialog ends with OK.
 */
#include "filter_dialog.h"

#include <libgimp/gimpui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drawable_pixels.h"

namespace {

// Positive, because GTK's own response codes are negative and the two must not collide.
constexpr gint kResponseReset = 1;

struct DialogState {
    const ModuleInfo* module = nullptr;
    gint32 drawable = -1;
    FilterValues values;
    DrawablePixels pixels;  // read once: the preview runs the module on all of them
    bool pixelsRead = false;
    GtkWidget* preview = nullptr;
    // Index i belongs to parameter i; it stays empty for a module without a manifest.
    std::vector<GtkAdjustment*> adjustments;
    // Stays null when the module has a manifest.
    GtkWidget* recordEntry = nullptr;
};

// The module's output for the current values, cut to the preview's area.
void UpdatePreview(GimpPreview* preview, DialogState* state) {
    std::string error;
    if (!state->pixelsRead) {
        // The flag stays false after a failed read, so the next update tries again.
        if (!state->pixels.Read(state->drawable, error)) return;
        state->pixelsRead = true;
    }
    // A new filter is created for each update, so no setting from an earlier preview carries over.
    image_filter_instance* filter = CreateFilter(*state->module, state->values, error);
    std::vector<uint8_t> result;
    const bool filtered = filter != nullptr && state->pixels.Filter(filter, result, error);
    image_filter_instance_destroy(filter);
    if (!filtered) return;  // the preview keeps showing the picture as it is

    const DrawablePixels& pixels = state->pixels;
    gint x, y, width, height;
    gimp_preview_get_position(preview, &x, &y);
    gimp_preview_get_size(preview, &width, &height);
    // Clip to the pixels the module ran on (the preview never shows more).
    const gint left = CLAMP(x, pixels.X(), pixels.X() + pixels.Width());
    // Position and size are clipped in image coordinates. With pixels from 100 to 150 and a 320
    // wide preview at 120, left is 120 and the width becomes 150 - 120 = 30.
    const gint top = CLAMP(y, pixels.Y(), pixels.Y() + pixels.Height());
    width = MIN(width, pixels.X() + pixels.Width() - left);
    height = MIN(height, pixels.Y() + pixels.Height() - top);
    if (width <= 0 || height <= 0) return;
    const auto channels = static_cast<size_t>(pixels.Channels());
    const size_t row = static_cast<size_t>(width) * channels;
    std::vector<guchar> area(row * static_cast<size_t>(height));
    for (gint r = 0; r < height; ++r) {
        // Turns image coordinates into an offset within the selection's box: whole rows above,
        // plus the columns to the left, times the channels. Rows are spaced by the box's width,
        // not the preview's.
        const size_t from =
            (static_cast<size_t>(top - pixels.Y() + r) * static_cast<size_t>(pixels.Width()) +
             static_cast<size_t>(left - pixels.X())) *
            channels;
        std::copy_n(result.data() + from, row, area.data() + static_cast<size_t>(r) * row);
    }
    gimp_preview_draw_buffer(preview, area.data(), static_cast<gint>(row));
}

// One handler serves all the sliders and finds the parameter by comparing pointers.
void ValueChanged(GtkAdjustment* adjustment, DialogState* state) {
    for (size_t i = 0; i < state->adjustments.size(); ++i) {
        if (state->adjustments[i] == adjustment) {
            state->values.values[i] = static_cast<int64_t>(gtk_adjustment_get_value(adjustment));
        }
    }
    // Does not draw by itself: the preview answers with its "invalidated" signal, which runs
    // UpdatePreview.
    gimp_preview_invalidate(GIMP_PREVIEW(state->preview));
}

void RecordChanged(GtkEntry* entry, DialogState* state) {
    state->values.record = gtk_entry_get_text(entry);
    gimp_preview_invalidate(GIMP_PREVIEW(state->preview));
}

void ResetValues(DialogState* state) {
    const FilterValues defaults = FilterValues::Defaults(*state->module);
    for (size_t i = 0; i < state->adjustments.size(); ++i) {
        // Goes through the widgets, so ValueChanged updates the stored values and the sliders stay
        // in step with them.
        gtk_adjustment_set_value(state->adjustments[i], static_cast<gdouble>(defaults.values[i]));
    }
    // An empty record makes CreateFilter apply no settings at all, which leaves the module at its
    // own defaults.
    if (state->recordEntry != nullptr) gtk_entry_set_text(GTK_ENTRY(state->recordEntry), "");
}

void AddControls(GtkWidget* box, DialogState* state) {
    const ModuleInfo& module = *state->module;
    if (!module.hasManifest) {
        GtkWidget* row = gtk_hbox_new(FALSE, 6);
        gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Settings record:"), FALSE, FALSE, 0);
        state->recordEntry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(state->recordEntry), state->values.record.c_str());
        g_signal_connect(state->recordEntry, "changed", G_CALLBACK(RecordChanged), state);
        gtk_box_pack_start(GTK_BOX(row), state->recordEntry, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
        return;
    }
    // Three columns, as a scale entry places a label, a slider and a spin button in one row.
    GtkWidget* table = gtk_table_new(static_cast<guint>(module.parameters.size()), 3, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_table_set_row_spacings(GTK_TABLE(table), 4);
    gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
    for (size_t i = 0; i < module.parameters.size(); ++i) {
        const ParameterInfo& p = module.parameters[i];
        const std::string label = p.label + ":";
        const std::string tip = p.description + (p.unit.empty() ? "" : " (" + p.unit + ")");
        // The slider spans the control range; the spin button takes
        // anything the record accepts.
        GtkObject* adjustment = gimp_scale_entry_new(
            GTK_TABLE(table), 0, static_cast<gint>(i), label.c_str(), 200, 6,
            static_cast<gdouble>(state->values.values[i]), static_cast<gdouble>(p.minimum),
            static_cast<gdouble>(p.maximum), 1, 10, 0, FALSE, static_cast<gdouble>(p.recordMinimum),
            static_cast<gdouble>(p.recordMaximum), tip.c_str(), nullptr);
        // Must be added in manifest order, since ValueChanged and ResetValues use the position
        // here as the index into the values.
        state->adjustments.push_back(GTK_ADJUSTMENT(adjustment));
        g_signal_connect(adjustment, "value-changed", G_CALLBACK(ValueChanged), state);
    }
}

// Starts the preview on the middle of what the filter will change.
void CentrePreview(GimpScrolledPreview* preview, gint32 drawable) {
    gint x, y, width, height, shown, high;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &width, &height)) return;
    gimp_preview_get_size(GIMP_PREVIEW(preview), &shown, &high);
    // A selection 1000 wide in a 320 wide preview starts (1000 - 320) / 2 = 340 to the right of
    // its left edge. MAX keeps a selection smaller than the preview at its own corner.
    gimp_scrolled_preview_set_position(preview, x + MAX(0, (width - shown) / 2),
                                       y + MAX(0, (height - high) / 2));
}

}  // namespace

bool RunFilterDialog(const ModuleInfo& module, gint32 drawable, FilterValues& values) {
    gimp_ui_init("image-filter", FALSE);
    DialogState state;
    state.module = &module;
    state.drawable = drawable;
    // The handlers work on this copy, so Cancel leaves the caller's values as they were.
    state.values = values;

    const std::string procedure = module.ProcedureName();
    GtkWidget* dialog =
        gimp_dialog_new(module.displayName.c_str(), "image-filter", nullptr, GtkDialogFlags(0),
                        gimp_standard_help_func, procedure.c_str(), "_Reset", kResponseReset,
                        "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_OK,
                                            GTK_RESPONSE_CANCEL, kResponseReset, -1);
    gimp_window_set_transient(GTK_WINDOW(dialog));

    GtkWidget* box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE,
                       0);
    // GIMP's previews take their size from a style property.
    gtk_rc_parse_string(
        "style \"image-filter-preview\" { GimpPreview::size = 320 }\n"
        "widget \"*.image-filter-preview\" style \"image-filter-preview\"\n");
    state.preview = gimp_drawable_preview_new_from_drawable_id(drawable);
    // The style above is matched by this widget name, so the two strings must stay equal.
    gtk_widget_set_name(state.preview, "image-filter-preview");
    gtk_box_pack_start(GTK_BOX(box), state.preview, TRUE, TRUE, 0);
    // The handlers receive the address of a local variable, so the dialog must be destroyed before
    // this function returns.
    g_signal_connect(state.preview, "invalidated", G_CALLBACK(UpdatePreview), &state);

    GtkWidget* description = gtk_label_new(module.description.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(description), TRUE);
    gtk_misc_set_alignment(GTK_MISC(description), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(box), description, FALSE, FALSE, 0);
    // Comes after the preview is created, because the control handlers invalidate it.
    AddControls(box, &state);
    gtk_widget_show_all(dialog);
    // Placed after the widgets are shown, because centring depends on the size the preview
    // reports.
    CentrePreview(GIMP_SCROLLED_PREVIEW(state.preview), drawable);

    gint response;
    // Reset keeps the dialog open and waits for the next response; any other response ends the
    // loop.
    while ((response = gimp_dialog_run(GIMP_DIALOG(dialog))) == kResponseReset) {
        ResetValues(&state);
    }
    gtk_widget_destroy(dialog);
    // Closing the window counts as Cancel, since only OK passes.
    if (response != GTK_RESPONSE_OK) return false;
    values = state.values;
    return true;
}
