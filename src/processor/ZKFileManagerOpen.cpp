// Every road by which a file is opened: the editor's entry with its install offer, the dispatch by
// file type, preset files, library folders and bundles, the SFZ and EXS imports and store products.
#include "processor/ZKFileManager.h"

#include "engine/ZKWaveCache.h"
#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKRegularFile.h"
#include "foundation/ZKXmlReader.h"
#include "library/ZKDatabase.h"
#include "processor/ZKEditorServices.h"
#include "processor/ZKFileManagerOwner.h"
#include "processor/import/ZKEXSInstrument.h"
#include "processor/import/ZKPresetConverter.h"
#include "processor/import/ZKSFZParser.h"

#include <utility>

namespace
{
// Used to write the current state out as preset text when loadPresetFromURL keeps that state, so
// the text goes through the same parser as a file from disk.
juce::XmlElement::TextFormat presetTextFormat60()
{
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\r\n";
    format.lineWrapLength = 60;
    return format;
}

// An empty juce::File stands for "not on this machine"; callers compare with juce::File() before
// they touch the disk, so a remote URL must not yield anything else here.
juce::File localFileOf (const juce::URL& url)
{
    return url.isLocalFile() ? url.getLocalFile() : juce::File();
}

bool isArchiveExtension (const juce::String& ext)
{
    return ext.equalsIgnoreCase (".zklibrary") || ext.equalsIgnoreCase (".zip");
}
} // namespace

// The result keeps its dot, so callers compare with ".zkpreset" and not "zkpreset". It is empty
// when the last path element has no dot.
juce::String ZKFileManager::getExtension (const juce::URL& url)
{
    auto text = juce::URL::removeEscapeChars (url.toString (false));

    // A bundle is a folder, and its URL may end in a slash: "Strings.zkbundle/" has to give
    // ".zkbundle", not ".zkbundle/".
    while (text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);

    const auto dot = text.lastIndexOfChar ('.');
    // A dot before the last slash belongs to a folder: in "/lib.v2/readme" the last dot is
    // followed by a slash, so the file has no extension and ".v2/readme" is not taken for one.
    if (dot < 0 || text.indexOfChar (dot, '/') >= 0)
        return {};

    return text.substring (dot);
}

// Gives an empty file when no folder is set or the setting is a relative path, because juce::File
// expects an absolute path. Callers must test for the empty file before using it as a parent.
juce::File ZKFileManager::getSampleLibraryFolderFile() const
{
    if (sampleLibraryFolder.isEmpty() || ! juce::File::isAbsolutePath (sampleLibraryFolder))
        return {};

    return juce::File (sampleLibraryFolder);
}

//==============================================================================
ZKFileManager::LoadResult ZKFileManager::openURL (juce::URL url, bool offerInstall, bool keepCurrentState, int origin)
{
    loadingStatus.hostStateReloadAllowed = false;

    const auto ext = getExtension (url);
    const auto local = localFileOf (url);
    const auto libraryFolder = getSampleLibraryFolderFile();
    // With no library folder set, a local bundle counts as outside it, so the install offer is
    // made. A remote bundle has no local file and is not offered for installation.
    const bool bundleOutsideLibrary = ext.equalsIgnoreCase (".zkbundle") && local != juce::File()
                                      && ! (libraryFolder != juce::File() && local.isAChildOf (libraryFolder));

    // Nothing to offer: openFile goes on and asks about unsaved edits itself. With an offer to
    // make, that question is put below first, so that two dialogs do not stand open at once.
    if (! offerInstall || ! (isArchiveExtension (ext) || bundleOutsideLibrary))
        return openFile (url, false, keepCurrentState, origin);

    // The callback calls openURL again from the top with the same arguments. It gets past this
    // point only if unsavedEdits has been cleared by then; otherwise the question is put again.
    if (askBeforeLeaving (origin, keepCurrentState, [this, url, offerInstall, keepCurrentState, origin]
                          { openURL (url, offerInstall, keepCurrentState, origin); }))
        return waitingForAnswer (url);

    if (auto* editor = owner != nullptr ? owner->getEditorServices() : nullptr)
    {
        // The answer may come after this manager has gone. The shared flag is copied into the
        // callback, which reads it before it touches any member through this.
        const auto token = alive;
        editor->showYesNo ("Would you like to install this preset\ninto your instrument library?", "Yes", "No",
                           [this, token, url, keepCurrentState, origin] (bool install)
                           {
                               if (! token->load())
                                   return;

                               // A bundle's failed installation comes back here in installError.
                               // An archive is still being unpacked at this point and its result
                               // is only pending, so finishArchiveOpening reports its failure
                               // later; neither is reported twice.
                               const auto opened = openFile (url, install, keepCurrentState, origin);
                               if (install && opened.installError.isNotEmpty())
                                   reportFailedInstall (opened);
                           });
    }

    LoadResult result;
    result.success = true;
    return result;
}

// True means the question is on screen and the caller must return at once without changing
// anything; `leave` then has to run the whole call again. False means go on now. Only openings by
// the user or from the command line ask, and a load that keeps the current state has no edits to
// lose.
bool ZKFileManager::askBeforeLeaving (int origin, bool keepCurrentState, std::function<void()> leave)
{
    if (! unsavedEdits || keepCurrentState || (origin != originUser && origin != originCommandLine))
        return false;

    auto* editor = owner != nullptr ? owner->getEditorServices() : nullptr;
    // Without an editor there is nobody to ask, so the opening goes ahead and the edits are
    // dropped.
    if (editor == nullptr)
        return false;

    editor->confirmLeavingEditedPreset ([token = alive, leave = std::move (leave)]
    {
        if (token->load())
            leave();
    });
    return true;
}

// Success together with pending tells callers that nothing has failed and nothing has loaded.
// openFile checks pending before it records, so an unanswered question does not end up among the
// recent files.
ZKFileManager::LoadResult ZKFileManager::waitingForAnswer (const juce::URL& url)
{
    LoadResult result;
    result.url = url;
    result.success = true;
    result.pending = true;
    return result;
}

void ZKFileManager::reportFailedInstall (const LoadResult& result)
{
    // The cause in the system's words ("Read-only file system") closes the reason; the log has it
    // whole, with the paths.
    const auto cause = result.installError.fromLastOccurrenceOf (": ", false, false);
    // For "Cannot write /a/b: Read-only file system" the cause is "Read-only file system". A text
    // without ": " comes back whole from fromLastOccurrenceOf, so the fallback serves only a text
    // that ends in ": " and would leave the sentence blank.
    auto message = "The library could not be installed:\n" + (cause.isNotEmpty() ? cause : result.installError) + ".";
    if (result.success && result.openedFromTemporaryCopy)
        message << "\nIt was opened from a temporary copy instead.";

    if (auto* editor = owner != nullptr ? owner->getEditorServices() : nullptr)
        editor->showMessage (message);
}

// Settles the kind of file, then its existence, then the unsaved edits, and only then cancels an
// archive underway and loads. In that order a file of unknown type or a missing one disturbs
// neither the instrument nor an archive being unpacked, and the user is not asked to give up edits
// for it.
ZKFileManager::LoadResult ZKFileManager::openFile (const juce::URL& url, bool install, bool keepCurrentState, int origin)
{
    LoadResult result;
    const auto ext = getExtension (url);
    const auto local = localFileOf (url);
    const bool isFolder = local != juce::File() && local.isDirectory();

    enum class Kind { folder, archive, preset, exs, sfz, unknown };
    auto kind = Kind::unknown;

    // Being a folder outranks the extension: a directory named "Pads.zip" goes to the folder road,
    // not to the unpacker. A bundle that is not local is known by its extension alone.
    if (isFolder || ext.equalsIgnoreCase (".zkbundle"))
        kind = Kind::folder;
    else if (isArchiveExtension (ext))
        kind = Kind::archive;
    else if (ext.equalsIgnoreCase (".zkpreset"))
        kind = Kind::preset;
    else if (ext.equalsIgnoreCase (".exs"))
        kind = Kind::exs;
    else if (ext.equalsIgnoreCase (".sfz"))
        kind = Kind::sfz;

    if (kind == Kind::unknown)
    {
        // Nothing is unloaded for a file that cannot be opened.
        log (ZKLogLevel::standard, "Unable to determine file type for file: " + url.getFileName());
        return result;
    }

    // Only local files can be checked beforehand; a remote URL shows its absence when its stream
    // is opened.
    if (url.isLocalFile() && ! local.exists())
    {
        log (ZKLogLevel::standard, "Unable to open the file " + local.getFullPathName() + ": it does not exist.");
        // A missing preset also goes into the loading errors and to the listeners, as other failed
        // preset loads do. The other kinds leave a log line and an unsuccessful result.
        if (kind == Kind::preset)
        {
            addLoadingError ("Unable to open the Corvalinthrop preset file: " + local.getFullPathName());
            loadingStatus.state = LoadingStatus::openFailed;
            loadingStatus.loadingInProgress = false;
            notifyLoadFailed();
        }
        return result;
    }

    if (askBeforeLeaving (origin, keepCurrentState, [this, url, install, keepCurrentState, origin]
                          { openFile (url, install, keepCurrentState, origin); }))
        return waitingForAnswer (url);

    // The current preset is unloaded by the road that loads the next one, once that one has been
    // read: a bundle, archive or preset that then fails to open leaves the instrument playing.
    cancelArchiveOpening ("another file is being opened");

    switch (kind)
    {
        case Kind::folder:
            // Without an installer the result keeps its default and counts as not opened.
            if (installer != nullptr)
                result = installer->installLibraryFolder (url, url, install, keepCurrentState, origin);
            break;
        case Kind::archive:
            result = openArchive (url, install, keepCurrentState, origin);
            break;
        case Kind::preset:
            // A large preset read on a worker is recorded once it has loaded.
            result = loadPresetFromURL (url, url, {}, keepCurrentState, origin, [this] (const LoadResult& loaded)
            {
                // This runs on the worker road alone. A small preset comes back finished and is
                // recorded at the end of openFile; a large one comes back pending, is turned away
                // there, and is recorded here instead. Each load is thus recorded once.
                if (loaded.success)
                {
                    recordOpenedFile (loaded);
                    publishBookkeeping();
                }
            });
            break;
        case Kind::exs:
            result = importEXSFile (url);
            break;
        case Kind::sfz:
            result = importSFZFile (url);
            break;
        case Kind::unknown:
            break;
    }

    // A pending result has loaded nothing yet. The callback that finishes it does the recording,
    // with the outcome it then knows.
    if (! result.success || result.pending)
        return result;

    recordOpenedFile (result);
    publishBookkeeping();
    return result;
}

// Starts unpacking on a worker and returns at once. The ArchiveOpening is shared by this manager,
// the job and the message that follows it: its cancelled flag stops the job, its lock guards the
// unpacked library, and its address tells finishArchiveOpening whether it is still the current
// one.
ZKFileManager::LoadResult ZKFileManager::openArchive (const juce::URL& url, bool install, bool keepCurrentState, int origin)
{
    LoadResult result;
    result.url = url;
    // finishArchiveOpening uses the installer without a check, so no job may be started without
    // one.
    if (installer == nullptr)
        return result;

    // One archive is opened at a time. The earlier one must be cancelled before archiveOpening is
    // overwritten, or nothing could reach its flag any more.
    cancelArchiveOpening ("another archive is being opened");
    auto opening = std::make_shared<ArchiveOpening>();
    opening->url = url;
    archiveOpening = opening;

    // The worker gets copies of all it needs, the `during` hook included, and reads no member of
    // the manager, which may go away while the job runs.
    archiveUnpacker.addTask ([this, token = alive, opening, install, keepCurrentState, origin, during = duringArchiveUnpacking]
    {
        auto unpacked = ZKLibraryInstaller::unpackArchive (opening->url, [&opening, &during]
        {
            if (during != nullptr)
                during (opening->cancelled);
            return ! opening->cancelled.load();
        });

        {
            // Cancelled meanwhile, what was unpacked goes here, with `unpacked`.
            const std::lock_guard<std::mutex> sl (opening->lock);
            // The flag is read under the lock that cancelArchiveOpening takes after setting it.
            // Either the job stores first and the canceller finds the library there, or the job
            // sees the flag and keeps it; no order of the two leaves it without an owner.
            if (! opening->cancelled.load())
                opening->unpacked = std::move (unpacked);
        }

        // Until this message is handled the library waits in `opening` and not in the message, so
        // a cancellation in between can still take it and have it removed.
        juce::MessageManager::callAsync ([this, token, opening, install, keepCurrentState, origin]
        {
            // A manager that is gone removed what the job made on its way out.
            if (token->load())
                finishArchiveOpening (opening, install, keepCurrentState, origin);
        });
    });

    result.success = true;
    result.pending = true;
    result.openedFromTemporaryCopy = ! install;
    return result;
}

// Runs on the message thread once the job is done. It may come for an opening that was cancelled
// or replaced, since a posted message cannot be called back; comparing pointers turns those away.
void ZKFileManager::finishArchiveOpening (const std::shared_ptr<ArchiveOpening>& opening, bool install,
                                          bool keepCurrentState, int origin)
{
    // One that was cancelled has had what it made removed.
    if (opening != archiveOpening)
        return;
    // Cleared before the library is opened: a load through loadPresetFromURL cancels whatever
    // archiveOpening holds, and would otherwise log this very archive as not opened.
    archiveOpening.reset();

    ZKLibraryInstaller::Unpacked unpacked;
    {
        const std::lock_guard<std::mutex> sl (opening->lock);
        unpacked = std::move (opening->unpacked);
    }

    ZKLibraryInstaller::writeLog (unpacked);
    const auto result = installer->openUnpackedArchive (opening->url, std::move (unpacked), install, keepCurrentState, origin);

    // openURL's callback saw only a pending result, so this is the first place where an archive's
    // failed installation can be told to the user.
    if (install && result.installError.isNotEmpty())
        reportFailedInstall (result);

    if (result.success && ! result.pending)
    {
        recordOpenedFile (result);
        publishBookkeeping();
    }
}

// Does nothing when no archive is underway, so every road that loads something can call it
// beforehand. `why` completes the log sentence. With removeHere the unpacked library goes in this
// call, by the end of the function, instead of in a worker job.
void ZKFileManager::cancelArchiveOpening (const juce::String& why, bool removeHere)
{
    // The member is emptied first, so a finishing message already posted no longer matches it and
    // returns without opening anything.
    const auto opening = std::exchange (archiveOpening, nullptr);
    if (opening == nullptr)
        return;

    // The flag has to be set before the lock is taken. Taken the other way round, the job could
    // store its library after this function had looked and before the flag was up, and the library
    // would stay in the opening.
    opening->cancelled = true;
    // Held by a shared pointer so that the removal job can own it, while removeHere leaves this
    // function as its only owner.
    auto unpacked = std::make_shared<ZKLibraryInstaller::Unpacked>();
    {
        const std::lock_guard<std::mutex> sl (opening->lock);
        *unpacked = std::move (opening->unpacked);
    }

    log (ZKLogLevel::standard, "The archive " + opening->url.toString (false) + " was not opened: " + why + ".");

    // Removing an unpacked library may take a while: not in the interface's time.
    if (! removeHere)
        archiveUnpacker.addTask ([unpacked] { unpacked->leases.clear(); });
}

// Brings the database, the recent files and the library's preset list into line with what was just
// opened. It expects a finished, successful result, so callers test success and pending first.
void ZKFileManager::recordOpenedFile (const LoadResult& result)
{
    if (database == nullptr)
        return;

    // A temporary copy is recorded under the URL it was opened from, whatever canonical URL it
    // carries; otherwise the canonical URL is preferred when there is one.
    const auto r = (! result.canonicalUrl.isEmpty() && ! result.openedFromTemporaryCopy) ? result.canonicalUrl : result.url;
    const auto f = localFileOf (r);

    if (f != juce::File() && f.hasFileExtension (".zkpreset"))
    {
        const auto name = f.getFileNameWithoutExtension();
        const auto parent = f.getParentDirectory();

        // The id -1 means no library is known for this preset. One is entered only if the parent
        // really is a library folder, so a preset lying on the desktop does not turn the desktop
        // into a library.
        if (currentSampleLibraryId == -1 && isSampleLibraryFolder (parent))
            currentSampleLibraryId = database->addOrUpdateSampleLibrary (parent, {}, {}, VersionNumber(), ZKDatabase::InfoFile::leave);

        // Must precede the clean-up below, which removes every row whose file is missing from
        // libraryPresets.
        if (libraryPresets.isEmpty() && isSampleLibraryFolder (parent))
            scanLibraryPresets (parent.getFullPathName());

        juce::String libraryName, productId;
        database->addOrUpdatePresetFromFile (f, name, libraryName, currentSampleLibraryId, productId);

        if (recentFiles != nullptr)
            recentFiles->addRecentFile (name, r, presetBookmark);
    }
    else if (f != juce::File() && isSampleLibraryFolder (f))
    {
        currentSampleLibraryId = database->addOrUpdateSampleLibrary (f, f.getFileNameWithoutExtension(), {}, VersionNumber(),
                                                                     ZKDatabase::InfoFile::leave);

        if (recentFiles != nullptr)
            recentFiles->addRecentFile (f.getFileNameWithoutExtension(), r, presetBookmark);
    }

    // Makes the library's rows match libraryPresets, which must by now be the list for this very
    // library. With rows A, B, C and files A, C, D, the first loop removes B and the second
    // updates A and C and adds D.
    if (currentSampleLibraryId >= 0)
    {
        for (const auto& row : database->getPresetsForSampleLibrary (currentSampleLibraryId))
            if (! libraryPresets.contains (row.fileUrl))
                database->removePreset (row.presetId);

        const auto current = getCurrentPresetUrl();

        for (const auto& u : libraryPresets)
        {
            const auto id = database->addOrUpdatePreset (localFileOf (u).getFileNameWithoutExtension(), u,
                                                         currentSampleLibraryId, {}, presetBookmark);
            // The preset now playing takes its id and favourite mark from its own row, which
            // exists for certain only after the call above.
            if (u == current)
            {
                currentPresetDatabaseId = id;
                currentPresetIsFavorite = database->getPreset (id).isFavorite;
                loadingStatus.presetReady = true;
            }
        }
    }
}

void ZKFileManager::notifyLoadingBegins()
{
    const auto name = getCurrentPresetUrl().getFileName();

    if (owner != nullptr)
        if (auto* editor = owner->getEditorServices())
            editor->sampleLibraryLoadingBegins (name);

    listeners.call ([&name] (Listener& l) { l.sampleLibraryLoadingBegins (name); });
}

// The error line and the state are set before the listeners are called, so that a listener that
// looks at loadingStatus finds the failure already there.
void ZKFileManager::reportOpenFailed (const juce::String& line)
{
    addLoadingError (line);
    loadingStatus.state = LoadingStatus::openFailed;
    loadingStatus.loadingInProgress = false;
    notifyLoadFailed();
}

void ZKFileManager::notifyLoadFailed()
{
    listeners.call ([] (Listener& l) { l.presetLoadFailed(); });
}

// Loads at once, or on a worker if the preset is large and whenReadOnWorker is given; a caller
// that passes no callback gets the outcome in the return value, whatever the size. On the worker
// road the result is pending and the callback brings the outcome. The callback is not called for a
// load finished here, nor when a newer load wins or the manager has gone.
ZKFileManager::LoadResult ZKFileManager::loadPresetFromURL (const juce::URL& url, const juce::URL& canonicalUrl,
                                                           const juce::Array<juce::URL>& libraryPresetList,
                                                           bool keepCurrentState, int origin,
                                                           std::function<void (const LoadResult&)> whenReadOnWorker)
{
    if (askBeforeLeaving (origin, keepCurrentState,
                          [this, url, canonicalUrl, libraryPresetList, keepCurrentState, origin, whenReadOnWorker]
                          { loadPresetFromURL (url, canonicalUrl, libraryPresetList, keepCurrentState, origin, whenReadOnWorker); }))
        return waitingForAnswer (url);

    cancelArchiveOpening ("another file is being opened");

    // Each call takes a higher number, so a read still underway can tell it has been overtaken: if
    // A took 4 and B then took 5, A's message finds 5 and gives up. Small presets count too, as
    // they also overtake a large one.
    const int ticket = ++presetReadTicket;

    log (ZKLogLevel::important, "Loading preset from URL:" + url.toString (true));
    log (ZKLogLevel::important, "The canonical URL for this preset is:" + canonicalUrl.toString (false));

    LoadResult result;
    result.url = url;

    const auto local = localFileOf (url);

    // A large preset file is read on the worker that parses it: the text of a preset of a million
    // zones alone would hold the interface for a good part of a second.
    const bool readOnWorker = whenReadOnWorker != nullptr && ! keepCurrentState && local != juce::File()
                              && local.existsAsFile() && local.getSize() >= largePresetCharacters;

    juce::String text, unreadable;
    // The file at `url` is not read here: the current state is written out and loaded again under
    // the new URL. It has to be taken now, while the instrument is still loaded, since unloading
    // comes before the new state is built.
    if (keepCurrentState)
    {
        if (auto state = createStateXml (true))
            text = state->toString (presetTextFormat60());
    }
    else if (local != juce::File())
    {
        // Only a regular file is read: a named pipe would never answer, a device never end.
        if (! readOnWorker && local.existsAsFile() && ! ZKRegularFile::readText (local, text, unreadable))
            log (ZKLogLevel::important, "Unable to read the preset file " + local.getFullPathName() + ": " + unreadable + ".");
    }
    else if (auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                      .withConnectionTimeoutMs (10000)))
    {
        // A remote preset is fetched on the calling thread whatever its size; if it proves large,
        // its text is handed to the worker for parsing.
        text = stream->readEntireStreamAsString();
    }

    const auto unopened = "Unable to open the Corvalinthrop preset file: " + local.getFullPathName();

    // On the worker road the text is still empty here by design, and an unreadable file is noticed
    // there instead.
    if (text.isEmpty() && ! readOnWorker)
    {
        reportOpenFailed (unopened);
        result.success = false;
        return result;
    }

    // A large preset is read on a worker while the interface goes on: its XML is judged and parsed
    // there and its tree built. The current instrument plays until then, and goes only when the text
    // is a preset.
    if (readOnWorker || (whenReadOnWorker != nullptr && (int) text.getNumBytesAsUTF8() >= largePresetCharacters))
    {
        const auto token = alive;
        // The ticket counts calls of loadPresetFromURL only. An SFZ or EXS import goes through
        // loadConvertedPreset and does not raise it, so the load generation is compared as well.
        const int generation = loadGeneration.load();

        // Underway until the parsed preset has been handed to its load (or a newer load won), so that an
        // offline render started meanwhile waits for it.
        ++loadsUnderway;
        // It points at nothing; what matters is its deleter, which a shared_ptr runs even for a
        // null pointer once the last copy is gone. Job and messages each hold a copy, so the count
        // falls exactly once on every way out, including early returns. The signal wakes whoever
        // waits for loads to end.
        std::shared_ptr<void> underway (nullptr, [this, token] (void*)
        {
            if (token->load())
            {
                --loadsUnderway;
                loadProgressed.signal();
            }
        });

        // The text is captured as `given` and copied inside because a lambda's captures are
        // constant. It is empty when the worker reads the file itself.
        presetReader.addTask ([this, token, ticket, generation, given = text, local, readOnWorker, unopened, url,
                               canonicalUrl, libraryPresetList, origin, whenReadOnWorker, underway]
        {
            auto read = std::make_shared<ReadPreset>();
            auto text = given;

            if (readOnWorker)
            {
                // When a gate is set the worker waits for it before touching the file; a null gate
                // lets it go straight on.
                if (auto* gate = presetReadGate.load())
                    gate->wait();

                // Only a regular file is read: a named pipe would never answer, a device never end.
                juce::String unreadable;
                if (! ZKRegularFile::readText (local, text, unreadable))
                    ZKLogger::logFromAnyThread (ZKLogLevel::important, "Unable to read the preset file " + local.getFullPathName()
                                                                           + ": " + unreadable + ".");
                // An empty file and an unreadable one are treated alike, as on the direct road.
                read->unopened = text.isEmpty();
            }

            if (! read->unopened)
                read->xml = ZKXmlReader::parse (text, "the preset file " + url.toString (false), &read->refusal);
            // Text read from the file here is let go before the tree is built, so that text, XML
            // and tree of a large preset are not all in memory together.
            text = {};
            // The tree stays invalid for any other root tag. The message thread judges the same
            // tag again in unloadForParsedPreset and reports it, so nothing needs reporting here.
            if (read->xml != nullptr && read->xml->hasTagName ("Corvalinthrop"))
                read->tree = juce::ValueTree::fromXml (*read->xml);

            // The presets beside it, which its load lists on the message thread otherwise: a folder of
            // thousands of sample files takes long to go through.
            if (read->tree.isValid() && libraryPresetList.isEmpty())
            {
                const auto canonical = canonicalPresetUrlFor (url, canonicalUrl, read->tree);
                if (! canonical.isEmpty() && canonical.isLocalFile())
                {
                    // The folder is kept with its list, so that the load can tell which folder the
                    // list belongs to.
                    read->listedFolder = presetListFolder (canonical);
                    read->listedPresets = listPresetsAndLibraries (read->listedFolder);
                }
            }

            juce::MessageManager::callAsync ([this, token, ticket, generation, read, unopened, url, canonicalUrl,
                                              libraryPresetList, origin, whenReadOnWorker, underway]
            {
                // A load begun meanwhile wins.
                if (! token->load() || ticket != presetReadTicket.load() || generation != loadGeneration.load())
                    return;

                // A file that could not be read leaves the current instrument in place.
                if (read->unopened)
                {
                    // Failures are reported here and not on the worker, because this changes
                    // loadingStatus and calls the listeners.
                    reportOpenFailed (unopened);
                    LoadResult failed;
                    failed.url = url;
                    whenReadOnWorker (failed);
                    return;
                }

                // The parsed text goes on the worker, not in the interface's time; the tree stays here.
                const auto letGoOfText = [this, read]
                {
                    read->tree = {};
                    presetReader.addTask ([read] { read->xml.reset(); });
                };

                // The current preset goes in this message and the read one is built in the next, so that
                // neither holds the interface for the time of both.
                if (! unloadForParsedPreset (read->xml.get(), read->refusal, url))
                {
                    LoadResult failed;
                    failed.url = url;
                    whenReadOnWorker (failed);
                    letGoOfText();
                    return;
                }

                // loadGeneration is read afresh, after this load's own unloading. Compared with
                // the earlier `generation`, the load could take its own unloading for somebody
                // else's.
                juce::MessageManager::callAsync ([this, token, ticket, unloaded = loadGeneration.load(), read, url,
                                                  canonicalUrl, libraryPresetList, origin, whenReadOnWorker, underway,
                                                  letGoOfText]
                {
                    if (! token->load())
                        return;

                    // Another load begun since the unloading wins too.
                    if (ticket != presetReadTicket.load() || unloaded != loadGeneration.load())
                    {
                        // The old instrument is already gone here, but the load that overtook this
                        // one is in charge now, so what was read is dropped without a report or a
                        // callback.
                        letGoOfText();
                        return;
                    }

                    // Its database rows and recording, which may wait for the disk, follow in messages of
                    // their own.
                    const juce::ScopedValueSetter<bool> postRecords (postingRecords, true);

                    // The worker's list is lent to the load for the length of buildParsedPreset
                    // and cleared straight after, so a later load cannot take it for its own.
                    workerListedFolder = read->listedFolder;
                    workerListedPresets = std::move (read->listedPresets);
                    const auto loaded = buildParsedPreset (read->xml.get(), url, canonicalUrl, libraryPresetList, origin,
                                                           read->tree);
                    workerListedFolder = juce::File();
                    workerListedPresets.clear();

                    // Handed over after buildParsedPreset has handed over its own records, so the
                    // caller's bookkeeping stands behind the preset's database row.
                    recordLoad ([whenReadOnWorker, loaded] { whenReadOnWorker (loaded); });
                    letGoOfText();
                });
            });
        });

        result.success = true;
        result.pending = true;
        return result;
    }

    // The direct road: the refusal, empty if the parser had no objection, travels on with the XML
    // so that unloadForParsedPreset can name the reason.
    juce::String refusal;
    const auto xml = ZKXmlReader::parse (text, "the preset file " + url.toString (false), &refusal);
    return loadParsedPreset (xml.get(), refusal, url, canonicalUrl, libraryPresetList, origin);
}

// Does both halves in one go, counted as underway for the whole of it. The worker road calls the
// two halves itself, in separate messages, under a count of its own.
ZKFileManager::LoadResult ZKFileManager::loadParsedPreset (const juce::XmlElement* xml, const juce::String& refusal,
                                                           const juce::URL& url,
                                                           const juce::URL& canonicalUrl,
                                                           const juce::Array<juce::URL>& libraryPresetList, int origin,
                                                           const juce::ValueTree& tree)
{
    const LoadUnderway underway (*this);

    if (! unloadForParsedPreset (xml, refusal, url))
    {
        LoadResult result;
        result.url = url;
        return result;
    }

    return buildParsedPreset (xml, url, canonicalUrl, libraryPresetList, origin, tree);
}

// True means the old instrument is gone and the caller must go on to buildParsedPreset. False
// means the failure has been reported and nothing was unloaded, so all checks have to stand before
// unloadPreset.
bool ZKFileManager::unloadForParsedPreset (const juce::XmlElement* xml, const juce::String& refusal, const juce::URL& url)
{
    const auto fail = [this] (const juce::String& line)
    {
        reportOpenFailed (line);
        return false;
    };

    // A file that is not a preset, or whose XML is refused, leaves the current instrument in place.
    if (refusal.isNotEmpty())
        return fail ("The Corvalinthrop preset file " + url.toString (false) + " was not opened: " + refusal + ".");
    // Comes after the refusal, which says more. This catches XML that could not be parsed without
    // a stated reason, and sound XML with another root tag.
    if (xml == nullptr || ! xml->hasTagName ("Corvalinthrop"))
        return fail ("Unable to parse XML from Corvalinthrop preset file: " + url.toString (false));

    // The caller counts the load as underway from here until the parsed preset is built.
    log (ZKLogLevel::important, "Unloading the old preset");
    unloadPreset (true, true);
    notifyLoadingBegins();
    return true;
}

// The second half of a load, for XML that unloadForParsedPreset has accepted. The old instrument
// has gone by now, so a failure here leaves none playing, unlike a failure in the first half.
ZKFileManager::LoadResult ZKFileManager::buildParsedPreset (const juce::XmlElement* xml, const juce::URL& url,
                                                            const juce::URL& canonicalUrl,
                                                            const juce::Array<juce::URL>& libraryPresetList, int origin,
                                                            const juce::ValueTree& tree)
{
    LoadResult result;
    result.url = url;

    const auto fileName = juce::URL::removeEscapeChars (url.getFileName());
    // Escapes are undone before the cut: "Warm%20Pad.zkpreset" becomes "Warm Pad.zkpreset" and
    // then "Warm Pad".
    const auto presetName = fileName.upToFirstOccurrenceOf (".", false, false);
    const auto local = localFileOf (url);

    result.success = loadStateFromXML (xml, url, canonicalUrl, libraryPresetList, presetName,
                                       local.getParentDirectory(), origin, tree);

    if (! result.success)
    {
        loadingStatus.state = LoadingStatus::openFailed;
        loadingStatus.loadingInProgress = false;
        notifyLoadFailed();
        return result;
    }

    const auto tempFolder = getTempFolder();
    result.openedFromTemporaryCopy = local != juce::File() && local.isAChildOf (tempFolder);

    // All values are captured by copy, as the records may be written in a later message, when this
    // function's variables are gone. The result returned below does not wait for them.
    recordLoad ([this, url, local, tempFolder, fromTemporaryCopy = result.openedFromTemporaryCopy]
    {
        if (fromTemporaryCopy)
        {
            auto entry = local;
            // Climbs to the entry lying directly in the temporary folder, so that the whole copy
            // is recorded and not just the preset's folder. For temp/abc/Lib/Presets/x.zkpreset it
            // passes the file, Presets and Lib and stops at abc on level 3. The limit ends the
            // climb in any case, since the parent of a root directory is that root itself.
            for (int level = 0; level < 10 && entry != juce::File(); ++level)
            {
                if (entry.getParentDirectory() == tempFolder)
                {
                    if (database != nullptr)
                        database->recordTempDirectory (entry.getFullPathName());
                    break;
                }
                entry = entry.getParentDirectory();
            }
        }

        if (database != nullptr)
        {
            juce::String productId;
            if (currentSampleLibraryId >= 0)
                productId = database->getSampleLibrary (currentSampleLibraryId).productId;

            currentPresetDatabaseId = database->addOrUpdatePreset (local.getFileNameWithoutExtension(), url,
                                                                   currentSampleLibraryId, productId, presetBookmark);
            currentPresetIsFavorite = database->getPreset (currentPresetDatabaseId).isFavorite;
        }

        // Set after the database part, so whoever sees presetReady also finds the preset's id and
        // favourite mark in place.
        loadingStatus.presetReady = true;
        publishBookkeeping();
    });

    return result;
}

// A folder with one preset loads it and an empty one fails; with several the editor lets the user
// choose, and true then does not mean that an instrument has been loaded.
bool ZKFileManager::openLibraryFolder (const juce::URL& folder, const juce::URL& canonical, bool keepCurrentState, int origin)
{
    const auto local = localFileOf (folder);
    if (local == juce::File())
        return false;

    scanLibraryPresets (local.getFullPathName());

    if (libraryPresets.size() == 1)
    {
        // A copy, because the load takes the list by reference while libraryPresets is a member
        // that can change during it.
        const auto presets = libraryPresets;
        // Without a callback even a large preset is loaded on the spot, so success here is the
        // outcome itself, unless the question about unsaved edits is still open.
        return loadPresetFromURL (presets.getFirst(), canonical, presets, keepCurrentState, origin).success;
    }

    if (libraryPresets.isEmpty())
    {
        log (ZKLogLevel::important, "The library " + folder.toString (false) + " was found to be empty!");
        return false;
    }

    if (owner != nullptr)
        if (auto* editor = owner->getEditorServices())
            editor->showChooseLibraryPreset (libraryPresets, canonical);

    return true;
}

// Rebuilds libraryPresets from the folder and refreshes the search index along the way. The list
// is filled without a database too, as openLibraryFolder relies on it.
void ZKFileManager::scanLibraryPresets (const juce::String& folderPath)
{
    libraryPresets.clear();

    for (const auto& path : findPresetsAndLibraries (folderPath, 2))
    {
        const juce::File file (path);
        // The search also returns libraries; they are left out here, since this list holds presets
        // only.
        if (! file.hasFileExtension (".zkpreset"))
            continue;

        libraryPresets.add (juce::URL (file));

        if (database == nullptr)
            continue;

        // Held from reading the slot to adding the entry, so that the index cannot be switched in
        // between. Removing the path first makes a repeated scan replace the entry instead of
        // doubling it.
        const juce::ScopedLock sl (database->getIndexLock());
        const auto slot = database->getCurrentSearchIndex();
        database->removeFromSearchIndex (slot, path);
        if (database->addToSearchIndex (slot, path, file.getFileNameWithoutExtension(), 2) < 0)
            log (ZKLogLevel::important, "The database class was unable to add preset to the search index.");
    }
}

//==============================================================================
ZKFileManager::LoadResult ZKFileManager::importSFZFile (const juce::URL& url)
{
    // Asked here as well as in openFile, for callers that come straight to the import. An import
    // replaces the instrument, so it passes originUser and does not keep the state.
    if (askBeforeLeaving (originUser, false, [this, url] { importSFZFile (url); }))
        return waitingForAnswer (url);

    const auto file = localFileOf (url);
    ZKSFZParser parser;
    parser.parseSFZFile (file);

    ZKPresetConverter converter;
    // The sample folder and the loop test have to be in place before convertSFZToPreset runs, as
    // the converter has no other way to get them.
    converter.sampleFolder = file.getParentDirectory();
    converter.hasLoopOfItsOwn = [] (const juce::File& sample)
    {
        // Read as the engine reads it, so that the loop decided here is the one the engine finds.
        const auto data = ZKSampleData::open (sample);
        // A sample that cannot be opened counts as having no loop, so the conversion goes on
        // without it.
        return data != nullptr && data->loopEnd > 0;
    };
    converter.convertSFZToPreset (parser.root);

    for (const auto& note : converter.notes)
        log (ZKLogLevel::important, note);

    auto problems = parser.problems;
    problems.addArray (converter.problems);
    for (const auto& problem : problems)
        log (ZKLogLevel::important, "SFZ import of " + file.getFullPathName() + ": " + problem);

    {
        // Written under the status lock, with the URL beside the problems so that they can be
        // matched to their file, and before the load begins, so that they are there while it runs.
        const juce::ScopedLock sl (loadingStatus.lock);
        importProblemsUrl = url;
        importProblems = problems;
    }

    return loadConvertedPreset (converter.presetTree.createXml(), file.getFileName(), url, file.getParentDirectory());
}

ZKFileManager::LoadResult ZKFileManager::importEXSFile (const juce::URL& url)
{
    if (askBeforeLeaving (originUser, false, [this, url] { importEXSFile (url); }))
        return waitingForAnswer (url);

    const auto file = localFileOf (url);
    ZKEXSInstrument instrument;
    instrument.parseEXSFile (file);

    ZKPresetConverter converter;
    converter.convertEXSToPreset (instrument);

    const auto folder = file.getParentDirectory();
    // Needs the parsed zones, so it follows the conversion. Crossfades are upgraded only if the
    // samples were found; the paths are relocated in either case.
    if (converter.findSamplesInSamplesFolder (folder, file.getFileNameWithoutExtension()))
        converter.upgradeLoopCrossfade();
    converter.relocateSamplePaths (folder);

    return loadConvertedPreset (converter.presetTree.createXml(), file.getFileName(), url, folder);
}

// The common end of both imports. The converted XML is not judged first as a preset file is: the
// old instrument is unloaded before loadStateFromXML sees the new one, so a failure there leaves
// none playing.
ZKFileManager::LoadResult ZKFileManager::loadConvertedPreset (std::unique_ptr<juce::XmlElement> xml, const juce::String& fileName,
                                                             const juce::URL& url, const juce::File& folder)
{
    LoadResult result;
    result.url = url;

    const auto presetName = fileName.upToFirstOccurrenceOf (".", false, false);

    cancelArchiveOpening ("another file is being opened");
    // Counts the load as underway from before the unloading until the return, so that an offline
    // render does not take the gap between the two instruments for a finished load.
    const LoadUnderway underway (*this);
    unloadPreset (true, true);
    notifyLoadingBegins();

    // The import has no other home, so its own URL serves as the canonical one as well, and the
    // source file's folder is passed along as the preset's folder.
    result.success = loadStateFromXML (xml.get(), url, url, {}, presetName, folder, originUser);

    if (! result.success)
        notifyLoadFailed();

    return result;
}

// A single library is opened directly, without the install offer. With several the editor shows a
// choice, and success then means only that the choice is on screen. An empty list, or several
// libraries with no editor open, gives an unsuccessful result.
ZKFileManager::LoadResult ZKFileManager::loadProductSampleLibrary (const juce::Array<ZKDatabaseSampleLibrary>& libraries)
{
    if (libraries.size() == 1)
        return openURL (libraries.getFirst().fileUrl, false, false, originUser);

    LoadResult result;
    if (libraries.isEmpty())
        return result;

    if (auto* editor = owner != nullptr ? owner->getEditorServices() : nullptr)
    {
        editor->showChooseProductLibrary (libraries);
        result.success = true;
        return result;
    }

    log (ZKLogLevel::important,
         "We tried to load a sample library that has more than one sample library, but because there were multiple sample "
         "libraries within that product, we need to show the choose product library dialog. Unfortunately, the editor is "
         "not open, so we can't.");
    return result;
}
