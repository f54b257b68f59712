#pragma once
// IniFileManager: an INI document, a list of named sections held by value in insertion
// order, plus the nameless section that holds the lines before the first header.
//
// The nameless section is the list's sentinel element: it lives as long as the document,
// is never counted, never removed and never found by a non-empty name. Count() and the
// list walk cover the named sections only. A named section is removed with the list's
// RemoveNode, which destroys it with its keys. Section lookups move the list's cursor
// like key lookups do (the section found, or the sentinel when none matched), so a caller
// that removes the cursor's node after a failed lookup removes nothing.
//
// Not thread-safe: the document, its sections and keys are used by one thread at a time.
// Errors: TQFailError for a null key name where keys exist, std::bad_alloc; a section is
// linked only once complete.
//
// Files: LoadFile detects the file's encoding once (UTF-16LE, UTF-8, each with or
// without byte-order mark, or the legacy code page) and keeps it; every later load
// decodes with it and every save writes with it, the mark included when the first file
// had one. A document that never read a file saves in the legacy code page. With
// autoSave set, the destructor saves the full form to the bound file when the compact
// form differs from the snapshot, and tells a failed save on the debug channel.
//
// Section index: IndexSections makes FindSection, GetSection and RemoveSection take
// constant time however many sections the document holds (the device lists hold
// thousands); results, cursor moves and the order of sections stay exactly those of the
// list walk. With the index on, a section's name must not change while it is in the
// document, and sections leave it only by being destroyed (RemoveNode, RemoveSection,
// Clear), not by DetachNode.
//
// Virtual operations in slot order: the destructor, Clear, GetSection, AddSection,
// FindSection, ParseSectionHeader, ParseLine, ParseText, LoadFile, SaveFile,
// SaveCompactFile, the ten typed getters GetInt to GetString, GetUnescapedString, the
// eleven typed setters SetInt to SetEscapedString, GetText, GetCompactText, MergeInto,
// SetAutoSave, GetAutoSave, TakeSnapshot, NeedsAutoSave, IsModified.

#include <cstdint>
#include <memory>
#include <string>

#include "base/TQCLoopList.h"
#include "ini/IniEncoding.h"
#include "ini/IniSectionIndex.h"
#include "ini/IniSectionInfo.h"
#include "ini/IniText.h"

class IniFileManager : public TQCLoopList<IniSectionInfo> {
 public:
  IniFileManager();
  ~IniFileManager() override;

  // Removes every named section with its keys; the nameless section and its keys stay.
  void Clear() override;

  // The same as FindSection.
  virtual IniSectionInfo* GetSection(IniText name, int create);

  // Appends a section named by the text as given (not trimmed; null is empty). Names may
  // repeat.
  virtual IniSectionInfo* AddSection(IniText name);

  // An empty or null name gives the nameless section without moving the cursor.
  // Otherwise the first named section whose name matches; with none, a new section when
  // create != 0, else null.
  virtual IniSectionInfo* FindSection(IniText name, int create);

  // True when the line is a section header: "[" first, "]" last, at least three
  // characters, not trimmed; `name` gets what lies between the brackets. Otherwise
  // false, and `name` gets the whole line.
  virtual bool ParseSectionHeader(IniText line, std::u16string& name);

  // Reads one line. A header adds a section (append mode, `mergeFlag` null) or finds
  // it, creating it when *mergeFlag != 0 (merge mode). Any other line goes to the last
  // named section, or the nameless one while there is none, by AppendLine or
  // MergeLine(line, *mergeFlag). Returns the section the line went to; null in merge
  // mode for a header whose section neither exists nor may be created.
  virtual IniSectionInfo* ParseLine(IniText line, const int* mergeFlag);

  // Reads a text line by line in append mode; with append = 0 the document is emptied
  // first, the nameless section included. The separator is "\r\n" when the text holds
  // one, else "\n", else "\r", else "\r\n"; only it splits lines, and it becomes the
  // document's line ending. The part after the last separator is always read, even when
  // empty. Takes the snapshot when autoSave is set. Always returns 1.
  virtual int ParseText(IniText text, int append);

  // Reads a whole file and parses it (append as in ParseText): 1 when read and parsed,
  // 0 otherwise. A failed load leaves the document, its path and its encoding as they
  // were. A missing file, one of 4 GiB or more and one whose size changes while it is
  // read change nothing; an empty or unreadable file (a directory) changes nothing
  // either, except that with autoSave set it binds the path and takes the snapshot.
  // Only the bytes read are decoded; a byte-order mark of the document's kind at the
  // start of the file is skipped. Invalid UTF-8 decodes as U+FFFD.
  virtual int LoadFile(IniText path, int append);

  // Write the full (SaveFile) or compact form to `path`, or to the bound file when null,
  // in the document's encoding. False for an empty path or a failed write; the bound
  // path does not change.
  virtual bool SaveFile(IniText path);
  virtual bool SaveCompactFile(IniText path);

  // Typed getters: the key's reader of the same kind (IniKeyInfo: "[Val]" and "[Sec]"
  // values are honoured). A missing section or key, and the nameless section (an empty
  // or null section name), give the default.
  virtual int32_t GetInt(IniText section, IniText key, int32_t defaultValue);
  virtual uint32_t GetUInt(IniText section, IniText key, uint32_t defaultValue);
  virtual int32_t GetHexInt(IniText section, IniText key, int32_t defaultValue);
  virtual uint32_t GetHexUInt(IniText section, IniText key, uint32_t defaultValue);
  virtual int64_t GetInt64(IniText section, IniText key, int64_t defaultValue);
  virtual uint64_t GetUInt64(IniText section, IniText key, uint64_t defaultValue);
  virtual int64_t GetHexInt64(IniText section, IniText key, int64_t defaultValue);
  virtual uint64_t GetHexUInt64(IniText section, IniText key, uint64_t defaultValue);
  virtual double GetDouble(IniText section, IniText key, double defaultValue);
  virtual std::u16string GetString(IniText section, IniText key, IniText defaultValue);
  // GetString with "<r>" turned into CR and then "<n>" into LF; a default is returned
  // as given.
  virtual std::u16string GetUnescapedString(IniText section, IniText key, IniText defaultValue);

  // Typed setters: the section is found or appended (an empty or null name is the
  // nameless section), the key found or appended, and its value replaced, its blank
  // fields kept. Formats: decimal; hexadecimal upper case without prefix or leading
  // zeros, of the two's-complement pattern; "%f" (six decimals, "." as the point).
  virtual void SetInt(IniText section, IniText key, int32_t value);
  virtual void SetUInt(IniText section, IniText key, uint32_t value);
  virtual void SetHexInt(IniText section, IniText key, int32_t value);
  virtual void SetHexUInt(IniText section, IniText key, uint32_t value);
  virtual void SetInt64(IniText section, IniText key, int64_t value);
  virtual void SetUInt64(IniText section, IniText key, uint64_t value);
  virtual void SetHexInt64(IniText section, IniText key, int64_t value);
  virtual void SetHexUInt64(IniText section, IniText key, uint64_t value);
  virtual void SetDouble(IniText section, IniText key, double value);
  virtual void SetString(IniText section, IniText key, IniText value);
  // The text with every CR written as "<r>" and then every LF as "<n>".
  virtual void SetEscapedString(IniText section, IniText key, IniText value);

  // The full text form. `lineEnding` (the document's when null) goes between sections;
  // inside a section its own line ending is used. Every header after the first output
  // line stands after exactly one blank line; no line ending after the last key.
  virtual std::u16string GetText(IniText lineEnding = nullptr) const;

  // The compact form: named sections only, without blank lines, one blank line between
  // sections, no line ending at the end.
  virtual std::u16string GetCompactText(IniText lineEnding = nullptr) const;

  // For each named section: find or create it in `target` and merge its keys there
  // (IniSectionInfo::MergeKeysInto with `overwrite`). The nameless section is not merged.
  virtual void MergeInto(IniFileManager* target, int overwrite);

  // Change tracking against a snapshot of the compact text form. Switching autoSave on
  // takes the snapshot when the document is bound to a file.
  virtual void SetAutoSave(int flag);
  virtual int GetAutoSave();
  virtual void TakeSnapshot();
  // False without autoSave; otherwise IsModified().
  virtual bool NeedsAutoSave();
  // Whether the compact form differs from the snapshot (so the nameless section and
  // blank lines do not count).
  virtual bool IsModified();

  // Builds the section index over the sections held now and keeps it from then on.
  void IndexSections();
  bool HasSectionIndex() const { return index_ != nullptr; }

  // Removes and destroys `section` when it is one of this document's named sections;
  // false, with nothing changed, for any other pointer (the nameless section, a section
  // of another document, one already gone). With the index on, the pointer is looked up
  // before it is followed.
  bool RemoveSection(const IniSectionInfo* section);

  // The nameless section (the list's sentinel element).
  IniSectionInfo* NamelessSection() const { return &Sentinel()->value; }

  // The line ending used inside sections and between them; "\r\n" until a text is read.
  const std::u16string& LineEnding() const { return lineEnding_; }
  void SetLineEnding(std::u16string lineEnding) { lineEnding_ = std::move(lineEnding); }

  // The file that LoadFile last read or bound; empty until then.
  const std::u16string& FilePath() const { return filePath_; }
  // Filled by the first file read; kind 0 until then.
  const IniEncoding& Encoding() const { return encoding_; }

 private:
  // The key (section, key) of the typed getters, or null when the default applies.
  IniKeyInfo* FindValueKey(IniText section, IniText key);
  void SetValue(IniText section, IniText key, std::u16string text);
  // Every number getter and setter: T and base as in ini::ToNumber.
  template <class T>
  T GetNumber(IniText section, IniText key, T defaultValue, int base);
  template <class T>
  void SetNumber(IniText section, IniText key, T value, int base);
  bool SaveText(IniText path, bool compact);
  // A section of this document is being destroyed.
  friend class IniSectionInfo;
  void ForgetSection(const IniSectionInfo* section) {
    if (index_ != nullptr) index_->Remove(section);
  }

  std::u16string filePath_;
  IniEncoding encoding_;
  std::u16string lineEnding_ = u"\r\n";
  int32_t autoSave_ = 0;
  std::u16string snapshot_;
  std::unique_ptr<IniSectionIndex> index_;
};
