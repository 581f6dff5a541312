/*
 * Records documents and their links to other records as rows in the current host's database. A
 * caller first adds a file and then passes the returned ID to AddRessourceLink, once for each
 * record it belongs to. Both methods log the call before they touch the database, then insert
 * under its lock and report the changed table. Only the file's name is stored; its content is not
 * read.
 */
#include "host/services/doc_admin.h"

#include <mutex>

#include "db/database.h"
#include "host/datetime.h"
#include "host_context.h"
#include "services/scoped_statement.h"

namespace qx {

TDocAdminPlugin::TDocAdminPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TDocAdminPlugin::~TDocAdminPlugin() = default;

int64_t TDocAdminPlugin::AddFile(const std::string& AFileName, const std::string& ACaption,
                                 const std::string& ASourceIdent) {
  TNamedVariantList args;
  args.Add(AFileName, "AFileName");
  args.Add(ACaption, "ACaption");
  LogCall("AddFile", args);
  db::Database& database = THostContext::Current().Database();
  // Held to the end of the method, because the row ID returned last belongs to the connection and
  // another thread's insert in between would replace it.
  std::lock_guard lock(database.Mutex());
  // Read once, so a new row has equal creation and change times.
  const Variant now(Now().Value);
  {
    // The inner block ends the statement before the change is reported.
    TScopedStatement insert(
        database,
        "INSERT INTO docadmin_documents (globalrecuid, creadate, lastchangedtsp, filename, caption, "
        "sourceident) VALUES (?, ?, ?, ?, ?, ?)",
        {Variant(GUIDToString(CreateGUID())), now, now, Variant(AFileName), Variant(ACaption), Variant(ASourceIdent)});
    insert.Run();
  }
  database.NoteTableChanged("docadmin_documents");
  return database.LastInsertRowID();
}

// The two IDs are written as given; no look-up here checks that such a document or record exists.
void TDocAdminPlugin::AddRessourceLink(const std::string& ARessourceIdent, int64_t ADocumentID, int64_t ARecordID) {
  TNamedVariantList args;
  args.Add(ARessourceIdent, "ARessourceIdent");
  args.Add(static_cast<long long>(ADocumentID), "ADocumentID");
  args.Add(static_cast<long long>(ARecordID), "ARecordID");
  LogCall("AddRessourceLink", args);
  db::Database& database = THostContext::Current().Database();
  std::lock_guard lock(database.Mutex());
  const Variant now(Now().Value);
  {
    TScopedStatement insert(
        database,
        "INSERT INTO docadmin_ressourcelinks (globalrecuid, creadate, lastchangedtsp, ressourceident, "
        "documentid, recordid) VALUES (?, ?, ?, ?, ?, ?)",
        {Variant(GUIDToString(CreateGUID())), now, now, Variant(ARessourceIdent), IntValue(ADocumentID),
         IntValue(ARecordID)});
    insert.Run();
  }
  database.NoteTableChanged("docadmin_ressourcelinks");
}

}  // namespace qx
