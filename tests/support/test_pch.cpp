// Gives the test programs' shared precompiled header a target of the same
// kind as theirs, so that it is compiled with the same flags (tests/CMakeLists.txt).
