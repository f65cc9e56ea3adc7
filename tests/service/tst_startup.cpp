#include "support/programprocess.h"
#include "support/tempdatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// Start-up as users meet it: the real executable on a prepared file, or with a command line that
// never gets as far as the database. Every failure must end the program before it shows anything,
// with exit code 1 (2 for a wrong call) and a message that says what is wrong.
class tst_Startup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runs_data();
    void runs();
};

namespace {
const QString kCopy = QStringLiteral("pelvaro-access");
const QString kDatabaseFile = QStringLiteral("Messwerte.mdb");
const QString kRecoveryFile = QStringLiteral("Messwerte.mdb.ausstehend");
const QString kNone = QStringLiteral("none");
} // namespace

// A row runs sql on a database with one device and one sensor, or writes content into file.
// "pelvaro-access": no database file, and the program is run as users run it: copied into the
// folder and started without arguments. "none": no database file, the arguments after
// "--database" and its path; a first argument "pelvarod" runs the service instead of the window
// program. %1 in the message is the database's path.
void tst_Startup::runs_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("message");
    const auto row = [](const char *name, const QString &sql, const QString &message,
                        const QString &file = QString(), const QByteArray &content = {}) {
        QTest::newRow(name) << sql << file << content << QStringList() << true << 1 << QString()
                            << message;
    };
    const auto call = [](const char *name, const QStringList &arguments, int code, const char *out,
                         const char *err, bool display = true) {
        QTest::newRow(name) << QString() << kNone << QByteArray() << arguments << display << code
                            << QString::fromUtf8(out) << QString::fromUtf8(err);
    };
    const QString loose =
        QStringLiteral("DROP TABLE Geraete; CREATE TABLE Geraete (ID, IP, Bezeichnung);");
    const QString looseSensors = QStringLiteral(
        "DROP TABLE Sensoren; CREATE TABLE Sensoren (ID, Geraet, Anschluss, Bezeichnung);");
    // Rows 1 to n of a table: with the recursive count n(i) as the source of an INSERT.
    const auto upTo = [](int n, const char *insert) {
        return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < %1) ")
                   .arg(n)
               + QString::fromUtf8(insert);
    };
    const QByteArray access("\x00\x01\x00\x00Standard ACE DB\x00", 20);
    row("no database file", "", "Laufzeitfehler 3024: Die Datenbank '%1' wurde nicht gefunden.",
        kCopy);
    row("not a database", "", "'%1' ist keine SQLite-Datenbank", kDatabaseFile, "ID;IP\n");
    row("Access 2007 file", "", "'%1' ist eine Microsoft-Access-Datenbank", kDatabaseFile, access);
    row("damaged SQLite file", "", "Die Datenbank '%1' kann nicht geöffnet werden", kDatabaseFile,
        QByteArray("SQLite format 3\x00", 16) + QByteArray(200, '\xff'));
    // Rows an earlier run could not write are never thrown away: the file stays for the user.
    const auto recovery = [&row](const char *name, int line, const QByteArray &content) {
        const QString message = QStringLiteral("'%1.ausstehend' mit noch nicht gespeicherten "
                                               "Messwerten ist in Zeile ");
        row(name, "", message + QString::number(line), kRecoveryFile, content);
    };
    const QByteArray header("SensorNummer;Zeit;MessWert\n7;2026-12-05 08:04:09;21.5\n");
    recovery("recovery file without header", 1, "7;2026-12-05 08:04:09;21.5\n");
    recovery("recovery file with an infinite value", 3, header + "7;2026-12-05 08:04:10;inf\n");
    // A last line without its line end is an append a kill cut short (tst_pendingrows); one
    // inside the file is damage.
    recovery("recovery file with a broken line", 3,
             header + "8;2026-12\n9;2026-12-05 08:04:10;1\n");
    row("missing table", "DROP TABLE Sensoren", "Die Tabelle 'Sensoren' fehlt");
    row("missing column",
        "DROP TABLE Geraete; CREATE TABLE Geraete (ID, IP); INSERT INTO Geraete VALUES (1, 'h')",
        "Die Spalte 'Bezeichnung' fehlt in der Tabelle 'Geraete'");
    row("missing Werte", "DROP TABLE Werte", "Die Tabelle 'Werte' fehlt in der Datenbank '%1'.");
    row("missing Werte column", "DROP TABLE Werte; CREATE TABLE Werte (SensorNummer, ZEIT, Wert)",
        "Die Spalte 'MessWert' fehlt in der Tabelle 'Werte' der Datenbank '%1'.");
    row("empty Geraete", "DELETE FROM Geraete",
        "die Tabelle 'Geraete' der Datenbank '%1' ist leer");
    row("empty Einstellungen", "DELETE FROM Einstellungen",
        "'Einstellungen' der Datenbank '%1' ist leer");
    row("null integer", loose + "INSERT INTO Geraete VALUES (NULL, 'h', 'G')",
        "Laufzeitfehler 94: Tabelle 'Geraete', Zeile 1: Spalte 'ID': Unzulässige Verwendung von "
        "Null");
    row("text in integer", looseSensors + "INSERT INTO Sensoren VALUES (1, 'eins', 1, 'S')",
        "Laufzeitfehler 13: Tabelle 'Sensoren', Zeile 1: Spalte 'Geraet': Typen unverträglich: "
        "'eins' ist keine Zahl");
    row("null setting", "INSERT INTO Einstellungen VALUES ('Messungen', NULL)",
        "Tabelle 'Einstellungen', Zeile 3: Spalte 'Wert': Unzulässige Verwendung von Null");
    // The slot is checked before the value is converted.
    row("51st device without ID",
        loose + upTo(51, "INSERT INTO Geraete SELECT iif(i < 51, i, NULL), 'h', 'G' FROM n"),
        "Laufzeitfehler 9: Tabelle 'Geraete', Zeile 51: Index außerhalb des gültigen Bereichs: "
        "GeraetID(51)");
    row("100th sensor with text ID",
        looseSensors
            + upTo(100, "INSERT INTO Sensoren SELECT iif(i < 100, i, 'x'), 1, 1, 'S' FROM n"),
        "Laufzeitfehler 9: Tabelle 'Sensoren', Zeile 100: Index außerhalb des gültigen Bereichs: "
        "SensorID(100)");
    row("retention of no day", "INSERT INTO Einstellungen VALUES ('Aufbewahrung', 0)",
        "Laufzeitfehler 5: Tabelle 'Einstellungen', Zeile 3: Spalte 'Wert': Aufbewahrung muss "
        "zwischen 1 und 36500 Tagen liegen, nicht bei 0.");
    row("retention as text", "INSERT INTO Einstellungen VALUES ('Aufbewahrung', 'ein Jahr')",
        "Tabelle 'Einstellungen', Zeile 3: Spalte 'Wert': Typen unverträglich");
    // Alerts: the settings are checked, and Grenzwerte read, only once an Alarm row is there.
    const QString alarm =
        QStringLiteral("INSERT INTO Einstellungen VALUES ('AlarmNachFehlern', 5);");
    const QString mail = QStringLiteral("INSERT INTO Einstellungen VALUES ('AlarmMailServer', ");
    row("alert setting out of range", "INSERT INTO Einstellungen VALUES ('AlarmNachFehlern', 0)",
        "Laufzeitfehler 5: Tabelle 'Einstellungen', Zeile 3: Spalte 'Wert': AlarmNachFehlern muss "
        "zwischen 1 und 10000 Abfragen liegen, nicht bei 0.");
    row("password in the mail server's address",
        mail + "'smtp://logger:geheim@mail.example'), ('AlarmMailVon', 'a@example.org')",
        "Zeile 3: Spalte 'Wert': Die Adresse 'smtp://logger:***@mail.example' enthält ein "
        "Passwort.");
    row("mail header in a recipient",
        mail
            + "'smtps://mail.example'), ('AlarmMailVon', 'a@example.org'), ('AlarmMailAn', "
              "'b@example.org' || char(13, 10) || 'Bcc: c@example.org')",
        "Zeile 5: Spalte 'Wert': 'Bcc:' ist keine E-Mail-Adresse");
    row("mail server without sender", mail + "'smtp://mail.example'), ('AlarmMailAn', 'b@x.org')",
        "Zeile 3: Spalte 'Wert': Zu AlarmMailServer fehlt die Zeile 'AlarmMailVon'");
    row("webhook that is no HTTP address",
        "INSERT INTO Einstellungen VALUES ('AlarmWebhook', 'ftp://hooks.example/x')",
        "Zeile 3: Spalte 'Wert': 'ftp://hooks.example/x' ist keine gültige Adresse");
    row("Grenzwerte: Minimum above Maximum", alarm + "INSERT INTO Grenzwerte VALUES (1, 30, 20)",
        "Laufzeitfehler 5: Tabelle 'Grenzwerte', Zeile 1: Spalte 'Minimum': Das Minimum 30 liegt "
        "über dem Maximum 20.");
    row("Grenzwerte: text as limit", alarm + "INSERT INTO Grenzwerte VALUES (1, NULL, 'warm')",
        "Laufzeitfehler 13: Tabelle 'Grenzwerte', Zeile 1: Spalte 'Maximum': Typen "
        "unverträglich: 'warm' ist keine endliche Zahl.");
    row("Grenzwerte: unknown sensor", alarm + "INSERT INTO Grenzwerte VALUES (1, 0, 1), (99, 0, 1)",
        "Tabelle 'Grenzwerte', Zeile 2: Spalte 'SensorNummer': Den Sensor 99 gibt es in der "
        "Tabelle 'Sensoren' nicht.");
    const char *version = "pelvaro-access (Pelvaro (Access)) 1.00\n";
    const char *noPath = "Der Option '--database' fehlt der Pfad der Datenbank.";
    call("version", {"--version"}, 0, version, "");
    call("Qt's own options left to Qt", {"-platform", "offscreen", "-reverse", "-v"}, 0, version,
         "");
    call("unknown option", {"--verbose"}, 2, "", "Unbekannte Option '--verbose'.");
    call("missing path", {"--headless", "--database"}, 2, "", noPath);
    call("stray argument", {"Messwerte.mdb"}, 2, "", "Unerwartetes Argument 'Messwerte.mdb'.");
    call("value for a flag", {"--headless=ja"}, 2, "", "Falscher Aufruf");
    // Qt itself would abort with a core dump; the program says what to do instead.
    call("window without display", {}, 1, "", "--headless", false);
    call("service: version", {"pelvarod", "--version"}, 0, "pelvarod (Pelvaro (Access)) 1.00\n",
         "");
    call("service: no window, so no window options", {"pelvarod", "-platform", "offscreen"}, 2, "",
         "pelvarod: Unbekannte Option '--platform'.");
    call("service without display: no database file", {"pelvarod"}, 1, "",
         "pelvarod: Laufzeitfehler 3024: Die Datenbank '%1' wurde nicht gefunden.", false);
}

void tst_Startup::runs()
{
    QFETCH(QString, sql);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, arguments);
    const bool service = arguments.value(0) == QLatin1String("pelvarod");
    QFETCH(bool, display);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, message);
    const bool withSchema = file.isEmpty() || file == kRecoveryFile;
    TempDatabase database(withSchema);
    if (withSchema) {
        database.exec(QStringLiteral("INSERT INTO Geraete VALUES (1, '127.0.0.1:9', 'G');"
                                     "INSERT INTO Sensoren VALUES (1, 1, 1, 'S');")
                      + sql);
    }
    QFile written(QFileInfo(database.path()).dir().filePath(file));
    if (!content.isEmpty()) {
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(content);
        written.close();
    }
    const QString copy = QFileInfo(database.path()).dir().filePath(kCopy);
    QVERIFY(file != kCopy || QFile::copy(pelvaroExecutable(), copy));
    const ProcessResult result =
        file == kCopy ? runPelvaro({}, true, copy)
                      : runPelvaro(QStringList{"--database", database.path()}
                                       + arguments.mid(service ? 1 : 0),
                                   display, service ? pelvarodExecutable() : pelvaroExecutable());
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, code);
    QCOMPARE(QString::fromLocal8Bit(result.out), out);
    const QString err = QString::fromLocal8Bit(result.err);
    QVERIFY2(err.contains(message.replace(QStringLiteral("%1"), database.path())), qPrintable(err));
    QCOMPARE(err.isEmpty(), message.isEmpty());
    // Nothing is created, changed or thrown away.
    QCOMPARE(QFileInfo::exists(database.path()), file != kCopy && file != kNone);
    if (!content.isEmpty()) {
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), content);
    }
    if (file == kRecoveryFile) {
        QCOMPARE(database.rows(QStringLiteral("SELECT * FROM Werte")).size(), 0);
    }
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
