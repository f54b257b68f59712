// The window lists a machine that runs nasfinder-announce beside it, inside a private
// network namespace: the real service as a child process, the window's receivers, lists
// and details pane in this process.

#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/AppObjects.h"
#include "app/NetFinder.h"
#include "app/ui/CNasInfo.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/MainThreadPump.h"

namespace {

bool Lists(const QListView* list, const QString& label) {
  const QAbstractItemModel* rows = list->model();
  for (int row = 0; row < rows->rowCount(); ++row)
    if (rows->index(row, 0).data().toString() == label) return true;
  return false;
}

}  // namespace

class WindowAnnounceNetnsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(qgetenv("PRIVATE_NET") == "1", "runs only inside scripts/private-net"); }

  void TheWindowListsTheAnnouncingServiceInBothFamilies() {
    AppFoundation foundation;
    AppBindings bindings;
    NetFinder finder(&bindings.sendV4, &bindings.sendV6);
    QVERIFY(finder.StartRecvV4());
    QVERIFY(finder.StartRecvV6());
    MainThreadPump pump;
    CVarnelDlg dlg(&bindings.recvV4, &bindings.recvV6);
    dlg.show();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("announce.ini"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[announce]\nid = 书房的存储\ninterfaces = mc0\n[lines]\n型号 = DS-1\n").toUtf8());
    file.close();

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(NASFINDER_ANNOUNCE_PROGRAM), {QStringLiteral("--config"), config});
    QVERIFY(service.waitForStarted(5000));

    const QString id = QStringLiteral("书房的存储");
    QTRY_VERIFY_WITH_TIMEOUT(Lists(dlg.List(CVarnelDlg::V4), id), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(Lists(dlg.List(CVarnelDlg::V6), id), 10000);
    // The details of the selected device carry the free line and the share of its address.
    for (const auto family : {CVarnelDlg::V4, CVarnelDlg::V6}) {
      dlg.List(family)->setCurrentIndex(dlg.Items(family)->index(0));
      QTRY_VERIFY_WITH_TIMEOUT(dlg.Info(family)->toPlainText().contains(QStringLiteral("型号=DS-1")), 10000);
      QVERIFY(dlg.Info(family)->toPlainText().contains(QStringLiteral("smbv4[0]=\\\\198.18.0.1\\data")));
    }

    service.terminate();  // SIGTERM
    QVERIFY(service.waitForFinished(5000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    dlg.close();
    finder.CloseAll();
  }
};

QTEST_MAIN(WindowAnnounceNetnsTest)
#include "window_announce_netns_test.moc"
