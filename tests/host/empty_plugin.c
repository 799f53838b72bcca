/* A shared library with none of the plug-in exports, for the loader's error. */
int nerlo_not_a_plugin(void) {
    return 0;
}
