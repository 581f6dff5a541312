#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/interface.h"
#include "host/string_data.h"
#include "host/variant.h"

namespace qx {

// A list of values with names, in insertion order. Names compare case-insensitively; a list may
// hold entries without names (parameter lists).
class QXHOST_API TNamedVariantList {
 public:
  // Appends an entry; answers its index.
  int Add(const Variant& AValue, const std::string& AName = {});
  int Count() const { return static_cast<int>(FItems.size()); }
  // -1 when no entry has that name.
  int IndexOf(const std::string& AName) const;
  const std::string& Name(int AIndex) const;
  // Raises EListError for an index out of range.
  const Variant& Value(int AIndex) const;
  void SetValue(int AIndex, const Variant& AValue);
  // Empty when the name is missing.
  Variant ValueByName(const std::string& AName) const;
  // Sets the value of the entry with that name, adding it when absent.
  void SetValueByName(const std::string& AName, const Variant& AValue);
  void SetName(int AIndex, const std::string& AName);
  void Delete(int AIndex);
  void Clear() { FItems.clear(); }
  void Assign(const TNamedVariantList& ASource) { FItems = ASource.FItems; }

 private:
  std::vector<std::pair<std::string, Variant>> FItems;
};

// A named value list seen through an interface (host, scripts, other plug-ins).
// Indexes are positions; a value beyond the end reads Null, a name beyond the end "".
class INamedVariantListData : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{D5B25A83-235F-4C20-B539-7D75784B3BEA}");
  virtual int32_t Get_IndexOfName(const std::string& AName) = 0;
  virtual int32_t Get_IndexOfValue(const TVariantData& AValue) = 0;
  virtual void Set_ValueByNameStr(const std::string& AName, const TVariantData& AValue) = 0;
  virtual void Set_ValueByNameData(const TStringData& AName, const TVariantData& AValue) = 0;
  virtual TVariantData Get_Value(int32_t AIndex) = 0;
  virtual void Set_Value(int32_t AIndex, const TVariantData& AValue) = 0;
  virtual TStringData Get_Name(int32_t AIndex) = 0;
  virtual void Set_Name(int32_t AIndex, const TStringData& AName) = 0;
  virtual TVariantData Get_ValueByName(const TStringData& AName) = 0;
  virtual void Set_ValueByName(const TStringData& AName, const TVariantData& AValue) = 0;
  virtual int32_t Get_Count() = 0;
  virtual void Do_Clear() = 0;
  virtual void Do_Assign(INamedVariantListData* ASource) = 0;
  virtual void Do_AssignFrom(INamedVariantListData* ASource) = 0;
  virtual std::string Get_AsByteArray() = 0;
  virtual void Set_AsByteArray(const std::string& AData) = 0;
  virtual void Do_BeginUpdate() = 0;
  virtual void Do_EndUpdate() = 0;
  virtual void Do_Delete(int32_t AIndex) = 0;
};

// The interface view of a TNamedVariantList. Created with AOwnsList False it leaves the list to its
// owner; with True it frees the list with itself.
class QXHOST_API TNamedVariantListData : public TInterfacedObject<INamedVariantListData> {
 public:
  TNamedVariantListData(TNamedVariantList* AList, bool AOwnsList);
  ~TNamedVariantListData() override;
  TNamedVariantList& List() { return *FList; }

  int32_t Get_IndexOfName(const std::string& AName) override;
  int32_t Get_IndexOfValue(const TVariantData& AValue) override;
  void Set_ValueByNameStr(const std::string& AName, const TVariantData& AValue) override;
  void Set_ValueByNameData(const TStringData& AName, const TVariantData& AValue) override;
  TVariantData Get_Value(int32_t AIndex) override;
  void Set_Value(int32_t AIndex, const TVariantData& AValue) override;
  TStringData Get_Name(int32_t AIndex) override;
  void Set_Name(int32_t AIndex, const TStringData& AName) override;
  TVariantData Get_ValueByName(const TStringData& AName) override;
  void Set_ValueByName(const TStringData& AName, const TVariantData& AValue) override;
  int32_t Get_Count() override;
  void Do_Clear() override;
  void Do_Assign(INamedVariantListData* ASource) override;
  void Do_AssignFrom(INamedVariantListData* ASource) override;
  std::string Get_AsByteArray() override;
  void Set_AsByteArray(const std::string& AData) override;
  void Do_BeginUpdate() override {}
  void Do_EndUpdate() override {}
  void Do_Delete(int32_t AIndex) override;

 private:
  TNamedVariantList* FList;
  bool FOwnsList;
};

// A list of integers seen through an interface; its text form is the comma list of the values
// ("1,5,9"), the value of an "in" filter.
class IIntegerListData : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{DBD74DC3-FED8-48C1-8713-44A8096F001E}");
  virtual int32_t Get_Count() = 0;
  virtual int64_t Get_Item(int32_t AIndex) = 0;
  virtual void Add(int64_t AValue) = 0;
  virtual int32_t IndexOf(int64_t AValue) = 0;
  virtual void Clear() = 0;
  virtual TStringData Get_Text() = 0;
};

// A sorted list of distinct integers behind IIntegerListData; adding a value already present
// does nothing.
class QXHOST_API TSortedIntegerList : public TInterfacedObject<IIntegerListData> {
 public:
  int32_t Get_Count() override { return static_cast<int32_t>(FItems.size()); }
  // Raises EListError for an index out of range.
  int64_t Get_Item(int32_t AIndex) override;
  void Add(int64_t AValue) override;
  // -1 when absent.
  int32_t IndexOf(int64_t AValue) override;
  void Clear() override { FItems.clear(); }
  TStringData Get_Text() override;
  std::string Text() const;
  const std::vector<int64_t>& Items() const { return FItems; }

 private:
  std::vector<int64_t> FItems;
};

}  // namespace qx
