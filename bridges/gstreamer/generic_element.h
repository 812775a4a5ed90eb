// The `imagefilter` element: any module, named by its `module` property (a
// name looked up as filterhost looks it up, or a path), given a whole
// settings record through `settings`.
#ifndef GST_IMAGE_FILTER_GENERIC_ELEMENT_H
#define GST_IMAGE_FILTER_GENERIC_ELEMENT_H

#include <gst/gst.h>

G_BEGIN_DECLS

GType gst_image_filter_get_type(void);

G_END_DECLS

#endif
