// The Camera page tests' window and camera events serve the prompt and warning tests too: built
// here from their one source.
#include "camera/camera_support.cpp"
