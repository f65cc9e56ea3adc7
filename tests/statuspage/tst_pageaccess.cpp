#include "devicesim/devicesimulator.h"
#include "runtime/bounds.h"
#include "support/programprocess.h"
#include "support/sqlfixture.h"
#include "support/tempdatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        return Run{-1, {}, program.toUtf8() + " is missing"};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return Run{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A line of the users file as the tools users have make it.
QByteArray userLine(const QString &tool, const QStringList &arguments, const QByteArray &input = {})
{
    const Run made = run(tool, arguments, input);
    return made.exitCode == 0 ? made.out.trimmed() + '\n' : QByteArray();
}

} // namespace

// The status page of the real executable with a users file and a certificate of its own, as
// curl, Prometheus and Chromium reach it: logins of every kind of hash, bad credentials, what a
// reload takes and what it refuses, and bad files at start.
class tst_PageAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void logins_data();
    void logins();
    void repeatedFailuresNamedOnce();
    void prometheusScrapesOverTls();
    void pageInBrowser();
    void reload_data();
    void reload();
    void hashPassword_data();
    void hashPassword();
    void badFilesStopTheStart_data();
    void badFilesStopTheStart();

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // NAME.pem, a certificate for 127.0.0.1, and its key NAME-key.pem, by certtool; valid for 30
    // days unless validity says otherwise in certtool's template lines.
    void makeCertificate(const QString &name, const QString &validity = {});
    // The HTTP status curl got, 0 when it got none.
    int curl(const QString &path, const QStringList &arguments,
             const QString &caFile = QStringLiteral("cert.pem"));
    // Waits until the program's stderr has text; all of it so far is in m_err.
    bool journalHas(const QString &text);

    QTemporaryDir m_dir;
    DeviceSimulator m_device;
    TempDatabase m_database;
    QProcess m_program;
    QByteArray m_err;
    quint16 m_port = 0;
    QByteArray m_users;
};

void tst_PageAccess::makeCertificate(const QString &name, const QString &validity)
{
    const QString key = file(name + QStringLiteral("-key.pem"));
    const QString tpl = file(name + QStringLiteral(".tpl"));
    writeFile(tpl, (QStringLiteral("cn = \"127.0.0.1\"\nip_address = \"127.0.0.1\"\n"
                                   "tls_www_server\nencryption_key\nsigning_key\n")
                    + (validity.isEmpty() ? QStringLiteral("expiration_days = 30\n") : validity))
                       .toUtf8());
    const Run privkey = run(QStringLiteral("certtool"), {QStringLiteral("--generate-privkey"),
                                                         QStringLiteral("--outfile"), key});
    QVERIFY2(privkey.exitCode == 0, privkey.err.constData());
    const Run cert = run(QStringLiteral("certtool"),
                         {QStringLiteral("--generate-self-signed"),
                          QStringLiteral("--load-privkey"), key, QStringLiteral("--template"), tpl,
                          QStringLiteral("--outfile"), file(name + QStringLiteral(".pem"))});
    QVERIFY2(cert.exitCode == 0, cert.err.constData());
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
}

void tst_PageAccess::initTestCase()
{
    QVERIFY(m_dir.isValid());
    makeCertificate(QStringLiteral("cert"));
    makeCertificate(QStringLiteral("renewed"));
    makeCertificate(QStringLiteral("expired"),
                    QStringLiteral("activation_date = \"2020-01-01 00:00:00\"\n"
                                   "expiration_date = \"2020-01-02 00:00:00\"\n"));
    // One user per kind of hash, made by the tools users have: the program's own option, htpasswd
    // and mkpasswd.
    m_users =
        "# Benutzer der Statusseite\n\n"
        + userLine(pelvarodExecutable(),
                   {QStringLiteral("--hash-password"), QStringLiteral("anna")}, "geheim\n")
        + userLine(QStringLiteral("htpasswd"),
                   {QStringLiteral("-nbB"), QStringLiteral("bert"), QStringLiteral("pa:ss")})
        + "jörg:"
        + userLine(QStringLiteral("mkpasswd"),
                   {QStringLiteral("-m"), QStringLiteral("yescrypt"), QStringLiteral("wört")})
        + "carl:"
        + userLine(QStringLiteral("mkpasswd"),
                   {QStringLiteral("-m"), QStringLiteral("sha-512"), QStringLiteral("sechs")});
    QCOMPARE(m_users.count('$') >= 4 * 3, true);
    writeFile(file(QStringLiteral("users")), m_users);
    QFile::setPermissions(file(QStringLiteral("users")), QFile::ReadOwner | QFile::WriteOwner);

    QVERIFY(m_device.listen());
    m_device.setFixedReadings({21.5});
    m_database.exec(loggerSetup(1000000,
                                QStringLiteral("(10, '%1', 'Heizung')").arg(m_device.address()),
                                QStringLiteral("(7, 1, 1, 'Vorlauf')")));
    m_database.exec(QStringLiteral(
        "INSERT INTO Werte SELECT 7, datetime('now', 'localtime', '-' || (value * 60) || "
        "' seconds'), value FROM json_each('[5, 10, 20, 40, 80]')"));
    m_program.setChildProcessModifier([] { ::signal(SIGPIPE, SIG_DFL); });
    m_program.start(pelvarodExecutable(),
                    {QStringLiteral("--database"), m_database.path(), QStringLiteral("--status"),
                     QStringLiteral("127.0.0.1:0"), QStringLiteral("--status-users"),
                     file(QStringLiteral("users")), QStringLiteral("--status-cert"),
                     file(QStringLiteral("cert.pem")), QStringLiteral("--status-key"),
                     file(QStringLiteral("cert-key.pem"))});
    QVERIFY(m_program.waitForStarted());
    const QRegularExpression listening(
        QStringLiteral("Statusseite: https://127\\.0\\.0\\.1:(\\d+)/"));
    QVERIFY(journalHas(QStringLiteral("Statusseite: https://")));
    m_port = listening.match(QString::fromUtf8(m_err)).captured(1).toUShort();
    QVERIFY(m_port != 0);
}

void tst_PageAccess::cleanupTestCase()
{
    QCOMPARE(stopPelvaro(m_program), 0);
    // Files only their owner reads draw no warning.
    QVERIFY2(!m_err.contains("lesbar"), m_err.constData());
}

bool tst_PageAccess::journalHas(const QString &text)
{
    return QTest::qWaitFor(
        [&] {
            m_err += m_program.readAllStandardError();
            return QString::fromUtf8(m_err).contains(text);
        },
        15000);
}

int tst_PageAccess::curl(const QString &path, const QStringList &arguments, const QString &caFile)
{
    const Run done = run(
        QStringLiteral("curl"),
        QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                    QStringLiteral("--cacert"), file(caFile), QStringLiteral("--max-time"),
                    QStringLiteral("20")}
            + arguments
            + QStringList{path.startsWith(QLatin1String("http"))
                              ? path
                              : QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path)});
    return done.out.toInt();
}

void tst_PageAccess::logins_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    const auto login = [](const char *credentials) {
        return QStringList{QStringLiteral("-u"), QString::fromUtf8(credentials)};
    };
    const auto header = [](const char *value) {
        return QStringList{QStringLiteral("-H"), QString::fromUtf8(value)};
    };
    QTest::newRow("bcrypt from --hash-password") << "/api/status" << login("anna:geheim") << 200;
    QTest::newRow("htpasswd -B, a colon in the password") << "/" << login("bert:pa:ss") << 200;
    QTest::newRow("yescrypt, a UTF-8 name") << "/werte.csv" << login("jörg:wört") << 200;
    QTest::newRow("SHA-512") << "/metrics" << login("carl:sechs") << 200;
    QTest::newRow("the same login again, remembered") << "/" << login("anna:geheim") << 200;
    QTest::newRow("wrong password") << "/api/status" << login("anna:falsch") << 401;
    QTest::newRow("a name not in the file") << "/" << login("niemand:geheim") << 401;
    QTest::newRow("a hash's own text as password") << "/" << login("carl:$6$") << 401;
    QTest::newRow("no login") << "/api/status" << QStringList() << 401;
    QTest::newRow("no login for the metrics") << "/metrics" << QStringList() << 401;
    QTest::newRow("the health check without login") << "/healthz" << QStringList() << 200;
    QTest::newRow("another scheme")
        << "/" << header("Authorization: Bearer YW5uYTpnZWhlaW0=") << 401;
    QTest::newRow("base64 that does not decode")
        << "/" << header("Authorization: Basic !!!*") << 401;
    QTest::newRow("no colon") << "/" << header("Authorization: Basic YW5uYQ==") << 401;
    QTest::newRow("a header of 100 kB")
        << "/" << header(("Authorization: Basic " + QByteArray(100000, 'A')).constData()) << 431;
    // Plain HTTP to the TLS port gets no answer, and the page goes on as before.
    QTest::newRow("HTTP spoken to HTTPS")
        << QStringLiteral("http://127.0.0.1:%1/healthz") << QStringList() << 0;
    QTest::newRow("TLS 1.1 refused")
        << "/healthz" << QStringList{QStringLiteral("--tls-max"), QStringLiteral("1.1")} << 0;
    QTest::newRow("TLS 1.2 taken")
        << "/healthz" << QStringList{QStringLiteral("--tls-max"), QStringLiteral("1.2")} << 200;
}

void tst_PageAccess::logins()
{
    QFETCH(QString, path);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QCOMPARE(curl(path.contains(QLatin1String("%1")) ? path.arg(m_port) : path, arguments), status);
    QCOMPARE(curl(QStringLiteral("/healthz"), {}), 200);
}

void tst_PageAccess::repeatedFailuresNamedOnce()
{
    // From an address of their own, the same wrong login: once, so that it is known as wrong,
    // then all at once, each answered later than the one before.
    QList<QProcess *> clients;
    auto cleanup = qScopeGuard([&] { qDeleteAll(clients); });
    const auto wrongLogin = [&] {
        auto *client = new QProcess;
        clients << client;
        client->start(QStringLiteral("curl"),
                      {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                       QStringLiteral("--cacert"), file(QStringLiteral("cert.pem")),
                       QStringLiteral("--interface"), QStringLiteral("127.0.0.3"),
                       QStringLiteral("-u"), QStringLiteral("anna:falsch"),
                       QStringLiteral("https://127.0.0.1:%1/").arg(m_port)});
        return client;
    };
    QVERIFY(wrongLogin()->waitForFinished(60000));
    for (int i = 1; i < Bounds::kLoginFailuresLogged + 2; ++i) {
        wrongLogin();
    }
    for (QProcess *client : clients) {
        QVERIFY(client->state() == QProcess::NotRunning || client->waitForFinished(60000));
    }
    QVERIFY(journalHas(QStringLiteral("wiederholt falsche Anmeldung von 127.0.0.3")));
    QCOMPARE(m_err.count("falsche Anmeldung von 127.0.0.3"), 1);
    // Meanwhile the right login from another address is taken.
    QCOMPARE(curl(QStringLiteral("/"), {QStringLiteral("-u"), QStringLiteral("anna:geheim")}), 200);
}

void tst_PageAccess::prometheusScrapesOverTls()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    writeFile(file(QStringLiteral("prometheus.yml")),
              QStringLiteral("global: {scrape_interval: 1s}\n"
                             "scrape_configs:\n"
                             "  - job_name: pelvaro\n"
                             "    scheme: https\n"
                             "    tls_config: {ca_file: '%1'}\n"
                             "    basic_auth: {username: carl, password: sechs}\n"
                             "    static_configs: [{targets: ['127.0.0.1:%2']}]\n")
                  .arg(file(QStringLiteral("cert.pem")))
                  .arg(m_port)
                  .toUtf8());
    QProcess prometheus;
    prometheus.start(QStringLiteral("prometheus"),
                     {QStringLiteral("--config.file=") + file(QStringLiteral("prometheus.yml")),
                      QStringLiteral("--storage.tsdb.path=") + file(QStringLiteral("tsdb")),
                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
    QVERIFY2(prometheus.waitForStarted(), "prometheus (Debian package prometheus) is missing");
    auto stop = qScopeGuard([&] {
        prometheus.terminate();
        prometheus.waitForFinished();
    });
    // A series of the program's own, scraped through TLS and the login.
    const QString query =
        QStringLiteral("http://127.0.0.1:%1/api/v1/query?query=pelvaro_device_up").arg(port);
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT(
        (answer = run(QStringLiteral("curl"), {QStringLiteral("-s"), query}).out,
         answer.contains("\"value\":[") && answer.contains("\"1\"]")),
        60000);
}

void tst_PageAccess::pageInBrowser()
{
    const QString page =
        pageInChromium(QStringLiteral("https://anna:geheim@127.0.0.1:%1/").arg(m_port));
    QVERIFY2(page.contains(QRegularExpression(
                 QStringLiteral("<td class=\"zahl messwert\"[^>]*>21\\.5</td>"))),
             qPrintable(page));
    QVERIFY2(page.contains(QRegularExpression(QStringLiteral("data-gezeichnet=\"[1-9]"))),
             qPrintable(page));
}

void tst_PageAccess::reload_data()
{
    QTest::addColumn<QByteArray>("users");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("login");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("caFile");
    const QByteArray dora =
        "dora:"
        + userLine(QStringLiteral("mkpasswd"),
                   {QStringLiteral("-m"), QStringLiteral("sha-512"), QStringLiteral("neu")});
    QTest::newRow("a new user taken") << dora << QString() << "Benutzerdatei neu gelesen"
                                      << "dora:neu" << 200 << "cert.pem";
    QTest::newRow("the users before gone") << dora << QString() << "Benutzerdatei neu gelesen"
                                           << "anna:geheim" << 401 << "cert.pem";
    QTest::newRow("a wrong users file not taken")
        << QByteArray("anna:\n") << QString() << "die bisherigen Benutzer bleiben"
        << "anna:geheim" << 200 << "cert.pem";
    QTest::newRow("a renewed certificate taken") << QByteArray() << "renewed"
                                                 << "Zertifikat und Schlüssel neu gelesen"
                                                 << "anna:geheim" << 200 << "renewed.pem";
    QTest::newRow("an expired certificate not taken") << QByteArray() << "expired"
                                                      << "das bisherige Zertifikat bleibt"
                                                      << "anna:geheim" << 200 << "cert.saved";
}

void tst_PageAccess::reload()
{
    QFETCH(QByteArray, users);
    QFETCH(QString, certificate);
    QFETCH(QString, journal);
    QFETCH(QString, login);
    QFETCH(int, status);
    QFETCH(QString, caFile);
    const QString usersFile = file(QStringLiteral("users"));
    const QString certFile = file(QStringLiteral("cert.pem"));
    const QString keyFile = file(QStringLiteral("cert-key.pem"));
    QFile::copy(certFile, file(QStringLiteral("cert.saved")));
    QFile::copy(keyFile, file(QStringLiteral("key.saved")));
    // Whatever the row did, the files and the program are as before for the next.
    auto restore = qScopeGuard([&] {
        writeFile(usersFile, m_users);
        QFile::remove(certFile);
        QFile::remove(keyFile);
        QFile::rename(file(QStringLiteral("cert.saved")), certFile);
        QFile::rename(file(QStringLiteral("key.saved")), keyFile);
        m_err.clear();
        ::kill(pid_t(m_program.processId()), SIGHUP);
        journalHas(QStringLiteral("neu gelesen"));
    });
    if (!users.isEmpty()) {
        writeFile(usersFile, users);
    }
    if (!certificate.isEmpty()) {
        QFile::remove(certFile);
        QFile::remove(keyFile);
        QVERIFY(QFile::copy(file(certificate + QStringLiteral(".pem")), certFile));
        QVERIFY(QFile::copy(file(certificate + QStringLiteral("-key.pem")), keyFile));
    }
    m_err.clear();
    ::kill(pid_t(m_program.processId()), SIGHUP);
    QVERIFY2(journalHas(journal), m_err.constData());
    QCOMPARE(curl(QStringLiteral("/api/status"), {QStringLiteral("-u"), login}, caFile), status);
}

void tst_PageAccess::hashPassword_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("a line from a pipe") << "anna" << QByteArray("geheim\n") << 0;
    QTest::newRow("UTF-8, blanks and a colon in the password")
        << "jörg" << QByteArray("pa:ss wört\r\n") << 0;
    QTest::newRow("no line end") << "anna" << QByteArray("geheim") << 0;
    QTest::newRow("no password") << "anna" << QByteArray() << 1;
    QTest::newRow("a colon in the name") << "an:na" << QByteArray("geheim\n") << 2;
    QTest::newRow("a name the file takes for a comment") << "#anna" << QByteArray("x\n") << 2;
}

void tst_PageAccess::hashPassword()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    const Run made = run(pelvarodExecutable(), {QStringLiteral("--hash-password"), name}, input);
    QCOMPARE(made.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY(made.out.isEmpty());
        QVERIFY(!made.err.isEmpty());
        return;
    }
    QVERIFY2(made.out.startsWith(name.toUtf8() + ":$2b$"), made.out.constData());
    // htpasswd checks the line as another program would read it.
    writeFile(file(QStringLiteral("checked")), made.out);
    QByteArray password = input.endsWith('\n') ? input.chopped(1) : input;
    if (password.endsWith('\r')) {
        password.chop(1);
    }
    const Run verified =
        run(QStringLiteral("htpasswd"), {QStringLiteral("-vb"), file(QStringLiteral("checked")),
                                         name, QString::fromUtf8(password)});
    QVERIFY2(verified.exitCode == 0, verified.err.constData());
}

void tst_PageAccess::badFilesStopTheStart_data()
{
    QTest::addColumn<QByteArray>("users");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message");
    const QByteArray good =
        userLine(pelvarodExecutable(), {QStringLiteral("--hash-password"), QStringLiteral("anna")},
                 "geheim\n");
    QTest::newRow("a line without a hash")
        << good + "bert:\n"
        << QString() << QString() << "users', Zeile 2: zu 'bert' fehlt der Hash";
    QTest::newRow("a hash of an unknown kind")
        << QByteArray("# MD5\n\nbert:$1$6vYPvYX0$ccvPR/bJ0lgVlmYF2PdO70\n") << QString()
        << QString() << "users', Zeile 3: der Hash zu 'bert' ist weder bcrypt";
    QTest::newRow("a bcrypt hash cut short")
        << QByteArray("bert:$2y$05$LztoN0B0rW8DhnaoONXV9e\n") << QString() << QString()
        << "Zeile 1: der Hash zu 'bert'";
    QTest::newRow("a line without a colon")
        << QByteArray("anna\n") << QString() << QString() << "users', Zeile 1: erwartet NAME:HASH";
    QTest::newRow("only comments")
        << QByteArray("# niemand\n") << QString() << QString() << "users' nennt keinen Benutzer";
    QTest::newRow("an expired certificate") << good << "expired.pem"
                                            << "expired-key.pem"
                                            << "expired.pem' ist seit 02.01.2020";
    QTest::newRow("the key of another certificate")
        << good << "cert.pem"
        << "renewed-key.pem"
        << "renewed-key.pem' gehört nicht zum Zertifikat";
    QTest::newRow("a key that is no key") << good << "cert.pem"
                                          << "users"
                                          << "users' ist kein unverschlüsselter Schlüssel";
    QTest::newRow("a certificate that is none") << good << "users"
                                                << "cert-key.pem"
                                                << "users' ist kein Zertifikat";
    QTest::newRow("a certificate without its key")
        << good << "cert.pem" << QString() << "es fehlt der Schlüssel";
    QTest::newRow("a missing file") << good << "fehlt.pem"
                                    << "cert-key.pem"
                                    << "fehlt.pem' kann nicht gelesen werden";
}

void tst_PageAccess::badFilesStopTheStart()
{
    QFETCH(QByteArray, users);
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, message);
    if (certificate == QLatin1String("row")) {
        TempDatabase database;
        const QString folder = QFileInfo(database.path()).absolutePath();
        writeFile(folder + QStringLiteral("/users"), users);
        database.exec(loggerSetup(5,
                                  QStringLiteral("(10, '%1', 'Heizung')").arg(m_device.address()),
                                  QStringLiteral("(7, 1, 1, 'Vorlauf')")));
        database.exec(QStringLiteral("INSERT INTO Einstellungen VALUES ('StatusAdresse', "
                                     "'127.0.0.1:0'), ('StatusBenutzer', 'users')"));
        const ProcessResult result = runPelvaro({QStringLiteral("--database"), database.path()},
                                                false, pelvarodExecutable());
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(QString::fromUtf8(result.err).contains(folder + message), result.err.constData());
        return;
    }
    QTemporaryDir dir;
    const QString usersFile = dir.filePath(QStringLiteral("users"));
    writeFile(usersFile, users);
    QStringList arguments{QStringLiteral("--database"),     m_database.path(),
                          QStringLiteral("--status"),       QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("--status-users"), usersFile};
    for (const auto &[option, name] : {std::pair{QStringLiteral("--status-cert"), certificate},
                                       std::pair{QStringLiteral("--status-key"), key}}) {
        if (!name.isEmpty()) {
            arguments << option << (name == QLatin1String("users") ? usersFile : file(name));
        }
    }
    const ProcessResult result = runPelvaro(arguments, false, pelvarodExecutable());
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
}

QTEST_GUILESS_MAIN(tst_PageAccess)
#include "tst_pageaccess.moc"
