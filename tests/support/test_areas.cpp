// The shared library of every area for the test programs; its content comes from the areas'
// archives, linked whole.
