// The Camera page tests' window and camera events give the page contrast test a tethered camera:
// built here from their one source.
#include "camera/camera_support.cpp"
