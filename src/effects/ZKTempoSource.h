#pragma once

// The tempo that tempo-following effects read and listen to. The engine's tempo manager provides it.
class ZKTempoSource
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void tempoChanged (float bpm, float samplesPerBeat) {}
        virtual void playStateChanged (bool isPlaying) {}
    };

    virtual ~ZKTempoSource() = default;

    virtual float getBpm() const noexcept = 0;

    // Registering an already registered listener adds nothing. Returns false when it could not be added.
    virtual bool addListener (Listener* listener) = 0;
    // After this returns the listener is not called again.
    virtual void removeListener (Listener* listener) = 0;
};
