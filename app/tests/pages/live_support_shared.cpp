// The Live tests' window fixture (a window over a fake core and a library the core's migrations
// made) serves the page contrast test too: built here from its one source rather than copied.
#include "live/live_support.cpp"
