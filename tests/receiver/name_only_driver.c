/* A plugin that answers ordinal 1 (so a driver list shows it) but offers
 * none of the calls the receiver dialog binds next: binding must fail. */
const char* RigGetDriverName(void) { return "Nur ein Name"; }
