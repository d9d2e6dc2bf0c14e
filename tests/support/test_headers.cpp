// Owns the precompiled headers the test programs reuse: compiled with no
// definitions of its own, as a reused header must be.
