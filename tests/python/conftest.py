import os
import sys

# The package from the source tree; the C host library and the module come
# from the build tree through IMAGE_FILTER_HOST_LIBRARY and IMAGE_FILTER_PATH.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python"))
sys.path.insert(0, os.path.dirname(__file__))
