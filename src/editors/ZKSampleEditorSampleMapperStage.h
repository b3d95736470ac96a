#pragma once

#include "editors/ZKSampleEditorSampleMapperRegion.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ZKMidiKeyboardComponent;

// The note/velocity plane of the sample mapper: notes run left to right in the keyboard strip's
// columns, velocities bottom (0) to top (127). It shows one region per sample of its data source,
// keeps the selection, snaps dragged and resized regions to whole notes and velocity rows and
// writes the new ranges back through the data source.
class ZKSampleEditorSampleMapperStage : public juce::Component,
                                        public juce::ComponentBoundsConstrainer,
                                        public juce::ComponentListener,
                                        public ZKSampleEditorSampleMapperRegion::Listener
{
public:
    struct RegionInfo
    {
        juce::String name;
        int loVel = 0;
        int hiVel = 0;
        int loNote = 0;
        int hiNote = 0;
    };

    // How the stage reads and writes its regions.
    class DataSource
    {
    public:
        virtual ~DataSource() = default;
        virtual int getNumRegions() { return 0; }
        virtual RegionInfo getRegion (int index) = 0;
        virtual void setRegion (int index, RegionInfo info) = 0;
        virtual void regionSelectionChanged (int primaryIndex) { juce::ignoreUnused (primaryIndex); }
    };

    // Below this height several velocity rows share a pixel row, and regions can't be edited.
    static constexpr int minimumEditableHeight = 127;

    ZKSampleEditorSampleMapperStage();
    ~ZKSampleEditorSampleMapperStage() override;

    void setDataSource (DataSource* source);
    DataSource* getDataSource() const noexcept { return dataSource; }

    // Makes the regions match the data source (count, selection flags, positions).
    void updateRegions();
    // Replaces the selection; with notify, tells the data source the primary selection.
    void setSelection (const juce::Array<int>& indices, bool notify);
    // Places region `index` and takes its name from the data source.
    void positionRegion (int index);

    bool isTallEnoughToEdit() const noexcept { return getHeight() >= minimumEditableHeight; }

    // The note column under x and the velocity row under y; -1 while the grid is not built.
    int noteAtX (float x) const;
    int velocityAtY (float y) const;
    // Width of one note column: an octave of the keyboard strip divided by 12 (0 before it is laid out).
    float semitoneWidth() const;

    // The lasso rectangle (stage coordinates); an empty rectangle removes it.
    void setLassoArea (juce::Rectangle<float> area);
    juce::Rectangle<float> getLassoArea() const noexcept { return lassoArea; }

    int getNumRegionComponents() const noexcept { return regions.size(); }
    ZKSampleEditorSampleMapperRegion* getRegionComponent (int index) const noexcept { return regions[index]; }
    int getPrimarySelection() const noexcept { return primarySelection; }
    bool isAddingToSelection() const noexcept { return addToSelection; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void modifierKeysChanged (const juce::ModifierKeys& modifiers) override;

    // juce::ComponentBoundsConstrainer
    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;

    // juce::ComponentListener
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    // ZKSampleEditorSampleMapperRegion::Listener
    void regionClicked (ZKSampleEditorSampleMapperRegion* region) override;

    ZKMidiKeyboardComponent* keyboard = nullptr;
    int lowestNote = 0;
    int highestNote = 128;
    DataSource* dataSource = nullptr;
    juce::OwnedArray<ZKSampleEditorSampleMapperRegion> regions;
    bool updating = false;
    juce::Array<int> selectedRegions;
    int primarySelection = -1;
    bool addToSelection = false;
    juce::Rectangle<float> lassoArea;
    juce::Array<float> noteX;
    float noteXForWidth = -1.0f;
    juce::Array<float> velocityY;
    float velocityYForHeight = -1.0f;

private:
    void updateGrid();
    // Whether both grid tables are built and every column and row is at least a pixel wide.
    bool gridIsUsable() const;
    // The low velocity of a region whose bottom edge is on this pixel row (not limited).
    int lowVelocityAtBottom (int bottom) const;
    void removeLastRegion();

    juce::Point<float> lassoStart;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditorSampleMapperStage)
};
