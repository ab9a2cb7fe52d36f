/*
 * Finds texts by number in one constant array and, on request, fills them in as printf formats.
 * String_Text does a binary search, which depends on the ascending order that a static_assert
 * proves while compiling. String_Format takes its format from String_Text and runs vsnprintf
 * twice, first to measure and then to write. A number without an entry gives an empty text from
 * both functions, with no other sign of the miss. Nothing is written to shared data at run time,
 * so the functions need no lock and no order of calls.
 */
#include "resources/string_table.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

// The numbering may have gaps, since the search compares ids and does not use them as positions.
struct StringEntry {
  int id;
  // Points at a string literal, so there is nothing to free. A text with conversions is meant for
  // String_Format: "(%d %%)" with 30 becomes "(30 %)" there, while String_Text hands out the
  // percent signs as they stand.
  const char* text;
};

// Sorted by id, so that a lookup is a binary search (checked below).
constexpr StringEntry kStrings[] = {
    // System return codes: the text of code n is string 10000 + n.
    {10000, "DOS-Control-Fehler"},
    {10001, "[001] falsche DOS-Control-Funktion"},
    {10002, "[002] Datei nicht gefunden"},
    {10003, "[003] Pfad nicht gefunden"},
    {10004, "[004] zuviele Dateien geöffnet"},
    {10005, "[005] Zugriff verweigert"},
    {10006, "[006] falscher Datei-Handle"},
    {10008, "[008] nicht genügend Speicher vorhanden"},
    {10012, "[012] unerlaubter Zugriff"},
    {10015, "[015] Ungültiges Laufwerk"},
    {10019, "[019] Ziel ist schreibgeschützt"},
    {10022, "[022] unbekanntes Kommando"},
    {10026, "[026] keine DOS-kompatible Diskette"},
    {10029, "[029] allgemeiner Schreibfehler"},
    {10031, "[031] allgemeiner Fehler"},
    {10032, "[032] Verletzung des 'Dateisharings' oder 'Portsharings'"},
    {10033, "[033] Verletzung der Zugriffsrechte"},
    {10036, "[036] 'Sharing-Buffer' ist übergelaufen"},
    {10082, "[082] Datei kann nicht angelegt werden"},
    {10084, "[084] ERROR_OUT_OF_STRUCTURES"},
    {10087, "[087] falsche Parameter gewählt"},
    {10095, "[095] Interrupt !"},
    {10099, "[099] Gerät wird momentan benutzt"},
    {10108, "[108] Laufwerk ist gesperrt"},
    {10109, "[109] 'Pipe' wurde unterbrochen"},
    {10110, "[110] Datei kann nicht geöffnet werden"},
    {10111, "[111] Dateipuffer ist übergelaufen"},
    {10112, "[112] Diskette ist voll"},
    {10115, "[115] Speicherschutz verletzt (protection violation)"},
    {10117, "[117] falsche Kategorie gewählt"},
    {10119, "[119] falsche Treiberversion"},
    {10124, "[124] falscher 'File-Status-Level'"},
    {10130, "[130] Zugriff über Handle fehlerhaft"},
    {10131, "[131] negativer 'File-Seek'-Wert"},
    {10132, "[132] Fehler bei wahlfreiem Zugriff"},
    {10163, "[163] unbestimmte Einheit"},
    {10164, "[164] Anzahl der maximalen Threads erreicht"},
    {10165, "[165] 'Monitore' nicht unterstützt"},
    {10170, "[170] Thread ist aktiv"},
    {10206, "[206] Dateiname zu lang"},
    {10230, "[230] Pipe nicht richtig"},
    {10231, "[231] Pipe ist belegt"},
    {10233, "[233] Pipe nicht verknüpft"},
    {10234, "[234] Mehr Daten gelesen als in der Pipe vorhanden"},
    {10254, "[254] Name in den erweitertenAttributen ist falsch"},
    {10255, "[255] Liste der erweiterten Attributeist inkonsistent"},
    {10294, "[294] Thread noch nicht beendet"},
    {10303, "[303] Falsche Prozeß-ID bei Prioritätsangabe"},
    {10304, "[304] Falsches 'Delta' bei Prioritätsangabe"},
    {10305, "[305] Falscher Folge-Prozeß bei Prioritätsangabe"},
    {10307, "[307] Falsche Prioritätenklasse bei Prioritätsangabe"},
    {10308, "[308] Falscher 'Scope' bei Prioritätsangabe"},
    {10309, "[309] unbekannte Thread-ID"},
    {10487, "[487] falsche Adresse"},
    // The serial set-up of a run reports its three requests as code + 1000,
    // + 1500 and + 2000; the bare offsets count as success, so their labels
    // are never shown.
    {11000, "ASYNC_SET_BAUDRATE"},
    {11031, "[031] allgemeiner Fehler (SET_BAUDRATE)"},
    {11500, "ASYNC_SET_LINE_CTRL"},
    {11531, "[031] allgemeiner Fehler (SET_LINECTRL)"},
    {12000, "ASYNC_SET_DCB_PARAMETER"},
    {12031, "[031] allgemeiner Fehler (SET_DCBPARAM)"},
    // Settings pages.
    {20037, "verfügbar!"},
    {20038, "NICHT verfügbar!"},
    // Window title, status panes, menus and dialogs.
    {21001, "KIVO für Linux Version %s"},
    {21003, "kein Empfänger angegeben"},
    {21005, "Einphasen ..."},
    {21006, "Übertragung"},
    {21007, "... Stopsignal"},
    {21008, "angehalten"},
    {21009, "%d bps %d Datenbits"},
    {21010, "... wurde gestartet %s"},
    {21011, "... wurde angehalten"},
    {21012, "... Bitmap füllen"},
    {21016, "MET-%02d%02d%02d-%02d%02d, %d x %d Pixel"},
    {21017, "Stationseintrag bearbeiten"},
    {21018, "Stationseintrag eingeben"},
    {21019, "Suche erfolgreich: Eintrag gefunden!"},
    {21020, "Suchmeldung"},
    {21021, "Suche ohne Erfolg!"},
    {21022, "Hub (%s Hz)...\tF8"},
    {21023, "Modulation: FM\tUmsch+F8"},
    {21024, "Modulation: AM\tUmsch+F8"},
    {21025, "%02d:%02d:%02d - COM%d: %d bps %d Bits %s"},
    {21026, "%d Pixel %d Farben %4.2f fach"},
    {21027, "KIVO für OS/2 - Hilfe"},
    {21028, "Hilfe nicht verfügbar. KIVO.HLP"},
    {21029, "Helpmanager"},
    {21030, "Fehler 0x%04x"},
    {21031, "speichern..."},
    {21032, "laden..."},
    {21033, "%02d:%02d:%02d - %s"},
    {21034, "Abgleich - %d Upm"},
    {21035, "Abgleich löschen - %d Upm"},
    {21036, "8kHz Samplingfrq."},
    {21037, "Löschen"},
    {21038, "Soll dieser Eintrag WIRKLICH gelöscht werden?"},
    {21039, "Stationseintrag suchen"},
    {21042, "~Slewrate-Filter (%d %%)...\tStrg+F8"},
    {21044, "mit Startsignal"},
    {21045, "Schaltuhr aktiv"},
    {21046, "Schaltuhr wartet"},
    {21047, "Schaltuhr aus"},
    {21048, "Abstimmung %+d Hz"},
    {21049, "%d UpM"},
    // Receiver dialog: what the connection with the rig is doing.
    {21200, "verbinde…"},
    {21201, "%s antwortet nicht (%s)"},
    {21202, "%s: Gerät nicht gefunden (%s)"},
    {21203, "%s: Zugriff verweigert (%s)"},
    {21204, "%s: Einstellung ungültig (%s)"},
    {21205, "%s: vom Empfänger nicht unterstützt (%s)"},
    {21206, "%s: Schnittstelle belegt (%s)"},
    {21207, "%s: Schnittstelle sendet ungefragt Daten – falsche Schnittstelle oder Bitrate? (%s)"},
    {21208, "%s: Fehler %u (%s)"},
    {21210, "Verbindungsaufbau"},
    {21211, "Frequenz setzen"},
    {21212, "Betriebsart setzen"},
    {21213, "Filter setzen"},
    {21214, "Abfrage"},
    {21215, "Empfänger: %s %s"},
    {21216, "Empfänger: %s FAX (Träger), Skala %s USB"},
    {21217, "FAX-Träger %s, Skala (USB) %s"},
    {21220, "Hamlib-Empfänger"},
    {21221, "rig_hamlib.conf wurde nicht geschrieben: %s"},
    {21222, "Zeile „%s“ ist keine Einstellung der Form Schlüssel = Wert"},
    {21223, "Bitrate „%s“ ist keine Zahl von 50 bis 4000000"},
    {21224, "Gerät oder Rechner:Port ist länger als 255 Zeichen"},
    {21225, "kein Modell gewählt"},
    // The settings notebook: status-line text and tab text of each page.
    {30010, "Konvertertyp festlegen"},
    {30011, "K~onvertertyp"},
    {30012, "serielle Schnittstelle"},
    {30013, "~Interface"},
    {30014, "Arbeitsweise des Interfaces"},
    {30015, "~Arbeitsweise"},
    {30016, "Dekodieren der Start- & Stopsignal"},
    {30017, "S~tart- & Stopsignal"},
    {30018, "Steuerung eines KW-Empfängers"},
    {30019, "~KW-Rx"},
    {30020, "Befehle an KIVO-Interface"},
    {30021, "~Befehle"},
    {30022, "Farbtiefe bzw. ordered dithering"},
    {30023, "Bit~map"},
    {30024, "Soundkarte als Dekoder"},
    {30025, "~Soundkarte"},
    {30026, "Wetterfilme im AVI-Format"},
    {30027, "~Wetterfilme"},
    {30028, "Programmparameter festlegen"},
    {30029, "So~nstiges"},
};

// Compares each row with the one before it, starting at 1 because row 0 has no predecessor. Being
// constexpr, it can run inside the static_assert below and costs nothing at run time.
constexpr bool SortedById() {
  for (std::size_t i = 1; i < std::size(kStrings); ++i) {
    // Equal ids fail as well as falling ones: 10006 before 10008 passes, but a second 10008 does
    // not. With duplicates the search would find the first row and the other could never be
    // reached.
    if (kStrings[i - 1].id >= kStrings[i].id) return false;
  }
  return true;
}
// A new row has to go in at its numeric place or the build stops here. Without this check a
// misplaced row would show up only as an empty text for some ids, because the binary search would
// look in the wrong half.
static_assert(SortedById(), "string table must be sorted by id without duplicates");

}  // namespace

const char* String_Text(int id) {
  const auto* end = std::end(kStrings);
  // Stops at the first row whose id is not below the wanted one, which need not be a match.
  // Looking for 10007 lands on 10008, and looking for 30030 runs to the end.
  const auto* it = std::lower_bound(std::begin(kStrings), end, id,
                                    [](const StringEntry& e, int wanted) { return e.id < wanted; });
  // The test against `end` has to come first, as there is no row to read there. The comparison of
  // ids then turns a near miss, such as 10008 found for 10007, into "".
  return it != end && it->id == id ? it->text : "";
}

// The arguments must fit the conversions of the chosen text in number, order and type. The
// compiler cannot check this, because the format is known only at run time. `id` has to stay a
// plain int passed by value: va_start is undefined after a reference or a type that is promoted,
// such as short.
std::string String_Format(int id, ...) {
  const char* format = String_Text(id);
  // Leaves before va_start, so no va_end is owed on this path. The arguments of an unknown id are
  // never looked at.
  if (*format == '\0') return {};
  va_list args;
  va_start(args, id);
  va_list again;
  // The measuring call uses up `args`, so the copy for the writing call has to be taken before it.
  va_copy(again, args);
  // With a null buffer and size 0 vsnprintf writes nothing and returns the length in bytes,
  // without the terminator. String 21034 with 120 gives "Abgleich - 120 Upm", so 18. An umlaut
  // counts as two bytes in UTF-8.
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  // A negative result means that formatting failed; the caller then gets the same empty string as
  // for a missing id.
  if (needed > 0) {
    // One byte more than measured, 19 for the 18 above, because vsnprintf always ends its output
    // with a null byte and would otherwise drop the last character to make room.
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    // The explicit length keeps that terminator out of the string.
    text.assign(buffer.data(), static_cast<std::size_t>(needed));
  }
  // Stands outside the if because the copy needs its own va_end even when nothing was written.
  va_end(again);
  return text;
}
