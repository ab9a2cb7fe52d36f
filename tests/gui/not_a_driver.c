/* A plugin that loads but is no receiver driver: it exports an entry point
 * of the interface, but not RigGetDriverName. The driver list must skip it. */
unsigned RigClose(unsigned port) { return port == 0u ? 0u : 1u; }
