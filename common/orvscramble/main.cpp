// orvscramble VALUE            the scrambled form of VALUE, for a "servidor-x"
//                              or "conexao-x" line of bc_config.ini
// orvscramble --decode DIGITS  the value back
// orvscramble --version
// Texts in Portuguese, like the rest of the suite.
#include "HostDatabase.h"
#include "HostFiles.h"
#include "OrvVersion.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {
// The caller picks the stream: standard output with exit code 0 when help was asked for, the error
// stream with exit code 2 when the arguments fit no form.
void usage(FILE* to) {
    std::fprintf(to,
                 "uso: orvscramble [--] VALOR\n"
                 "     orvscramble --decode ALGARISMOS\n"
                 "     orvscramble --version\n"
                 "\n"
                 "Mostra a forma embaralhada de VALOR para uma linha \"servidor-x\" ou\n"
                 "\"conexao-x\" do bc_config.ini (três algarismos por caractere: o seu código\n"
                 "Windows-1252 mais %d) ou, com --decode, o valor que ALGARISMOS representam.\n"
                 "Embaralhar só evita a leitura à primeira vista; não protege nada: deixe o\n"
                 "bc_config.ini legível só pelas contas que executam os programas.\n",
                 orv::ScrambleOffset);
}

// Converts to the locale's encoding for the terminal and writes by length, so a zero byte inside
// the text does not cut it short.
void printLine(const QString& text) {
    const QByteArray out = text.toLocal8Bit();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fputc('\n', stdout);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // Drops the program name, so the size checks below count only what the user typed.
    args.removeFirst();
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        usage(stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("orvscramble %s (%s)\n", ORV_VERSION, ORV_PRODUCT_NAME);
        return 0;
    }
    if (args.size() == 2 && args[0] == "--decode") {
        QString why;
        // Blanks around the digits are ignored here, while a value to scramble is taken as typed,
        // blanks included.
        const std::optional<QString> plain = orv::UnscrambleValue(args[1].trimmed(), &why);
        if (!plain) {
            std::fprintf(stderr, "orvscramble: valor embaralhado inválido: %s\n", qPrintable(why));
            return 1;
        }
        printLine(*plain);
        return 0;
    }
    // "--" lets a value start with "--".
    if (args.size() == 2 && args[0] == "--")
        args.removeFirst();
    else if (args.size() == 1 && args[0].startsWith("--"))
        args.clear();
    // One argument left is the value: "-- --version" arrives here as "--version" and is scrambled.
    // An unknown option such as "--foo" emptied the list above and falls through to the usage
    // text.
    if (args.size() == 1) {
        const std::optional<QString> digits = orv::ScrambleValue(args[0]);
        if (!digits) {
            std::fprintf(stderr, "orvscramble: o valor tem um caractere fora da página de código Windows-1252\n");
            return 1;
        }
        printLine(*digits);
        return 0;
    }
    // Exit code 2 means wrong arguments; 1 means a value that could not be converted.
    usage(stderr);
    return 2;
}
