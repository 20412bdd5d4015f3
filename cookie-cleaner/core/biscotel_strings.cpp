/*
 * Holds the cookie cleaner's French wording and hands it to the platform's string resources under
 * the numbers from the header. The table mixes visible texts with registry names and link targets,
 * so not every entry is free to be reworded. Registration has to happen before anything looks up
 * one of these numbers, whereas the long help text bypasses the table and can be fetched at any
 * time. The web and mail links can be replaced when building.
 */
#include "cookie-cleaner/core/biscotel_strings.h"

#include "platform/resources/resources.h"

#include <mutex>

#ifndef BISCOTEL_WEB_LINK_TEXT
// Applies only if the build has not defined the macro already; a replacement has to bring its own
// quotes, since it is pasted into the table as a string.
#define BISCOTEL_WEB_LINK_TEXT "biscotel.example.org"
#endif
#ifndef BISCOTEL_WEB_LINK_TARGET
// Text and target are separate macros, so a build that replaces just one shows one address and
// opens another.
#define BISCOTEL_WEB_LINK_TARGET "https://biscotel.example.org/"
#endif
#ifndef BISCOTEL_MAIL_LINK_TEXT
#define BISCOTEL_MAIL_LINK_TEXT "biscotel@example.org"
#endif
#ifndef BISCOTEL_MAIL_LINK_TARGET
// Everything after the question mark is part of a URL, so a subject with spaces or an ampersand
// would need percent-encoding.
#define BISCOTEL_MAIL_LINK_TARGET "mailto:biscotel@example.org?subject=Biscotel"
#endif

namespace biscotel {

void registerBiscotelStrings() {
    // The flag is shared by all callers: a thread arriving during the first registration waits for
    // it to finish, and if that registration throws, the flag stays unset and the next call tries
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        // The registry key and its two subkeys, Conserver and Supprimer, are storage names
        // although they read like labels; changing them would leave lists saved earlier under the
        // old path. Each count text carries a single %d for one int, so 12 kept cookies read "à
        // conserver : (12)", and a reworded text must keep that placeholder.
        platform::resources::registerStrings({
            {IDS_COOKIE_PREFIX, "Cookie:"},
            {IDS_WEB_LINK_TEXT, BISCOTEL_WEB_LINK_TEXT},
            {IDS_WEB_LINK_TARGET, BISCOTEL_WEB_LINK_TARGET},
            {IDS_MAIL_LINK_TEXT, BISCOTEL_MAIL_LINK_TEXT},
            {IDS_MAIL_LINK_TARGET, BISCOTEL_MAIL_LINK_TARGET},
            {IDS_REGISTRY_KEY, "Software\\Quorsoft\\Biscotel"},
            {IDS_KEEP_SUBKEY, "Conserver"},
            {IDS_DELETE_SUBKEY, "Supprimer"},
            {IDS_KEEP_COUNT, "à conserver : (%d)"},
            {IDS_NEW_COUNT, "nouveau(x)  : (%d)"},
            {IDS_DELETE_COUNT, "à supprimer : (%d)"},
            {IDS_CAPTION, "Biscotel"},
            {IDS_EMPTY_DELETE_QUESTION, "Voulez-vous réinitialiser la liste des cookies à supprimer ?"},
            {IDS_EMPTY_KEEP_QUESTION, "Voulez-vous réinitialiser la liste des cookies à conserver ?"},
            {IDS_TIP_EMPTY_KEEP, "Vider la liste"},
            {IDS_TIP_EMPTY_DELETE, "Vider la liste"},
            {IDS_TIP_REFRESH, "Rafraîchir la liste"},
            {IDS_TIP_LISTS, "Double-cliquez sur un élément pour voir le contenu du cookie"},
        });
    });
}

const std::string& howToText() {
    // Built on the first call and then shared. The adjacent literals join without any separator,
    // so each piece needs its own \n, and a piece holding nothing else makes a blank line. Lines
    // are wrapped by hand, with three spaces aligning the continuation of a numbered step.
    static const std::string text =
        "1ère utilisation de Biscotel:\n"
        "=============================\n"
        "\n"
        "1. Sélectionnez dans la liste des nouveaux cookies ceux que vous voulez conserver.\n"
        "2. Envoyez-les dans la liste des cookies à conserver avec le bouton \"<<\" placé entre les\n"
        "   deux listes.\n"
        "3. Sélectionnez (toujours dans la liste des nouveaux cookies) ceux que vous voulez supprimer.\n"
        "4. Envoyez-les dans la liste des cookies à supprimer avec le bouton \">>\" placé entre les\n"
        "   deux listes.\n"
        "5. Appuyez sur OK : les cookies sélectionnés sont supprimés et Biscotel se ferme.\n"
        "\n"
        "Utilisation futures :\n"
        "=====================\n"
        "\n"
        "Biscotel se souvient des listes des cookies à conserver et à supprimer. Un cookie supprimé\n"
        "qui revient (quand vous retournez sur son site) est donc supprimé automatiquement au\n"
        "prochain lancement. Les cookies qui ne sont pas présents en ce moment sont affichés en\n"
        "grisé. Pour les cookies apparus depuis le dernier lancement, refaites les cinq étapes\n"
        "ci-dessus.\n"
        "\n"
        "Quels cookies dois-je supprimer ? :\n"
        "===================================\n"
        "\n"
        "Tous les cookies dont vous n'avez pas besoin peuvent être supprimés. Gardez ceux qui\n"
        "donnent à une page l'apparence que vous avez choisie, ou qui vous permettent de voir les\n"
        "nouveautés d'un site depuis votre dernière visite.\n"
        "\n"
        "Quand lancer Biscotel ? :\n"
        "=========================\n"
        "\n"
        "À tout moment. Pour une navigation de tous les jours, placez Biscotel dans les programmes\n"
        "lancés au démarrage de votre session (\"Démarrage\").\n"
        "\n"
        "Bonne chasse au cookies !\n";
    // The reference stays valid after the call because the string is static, so callers need no
    // copy of their own.
    return text;
}

} // namespace biscotel
