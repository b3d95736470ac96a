#include "app/ZKAccountWiring.h"

#include "processor/ZKAudioProcessor.h"
#include "ui/browser/ZKLoginModal.h"
#include "ui/browser/ZKMyAccountModal.h"
#include "ui/browser/ZKVersionChecker.h"
#include "ui/shell/ZKShellFactories.h"

void ZKAccountWiring::registerFactories()
{
    auto& factories = ZKShellFactories::get();

    factories.makeWelcomeLogin = [] (ZKAudioProcessor& processor) -> std::shared_ptr<ZKModal>
    {
        return std::make_shared<ZKLoginModal> (processor, processor.onlineManager, true);
    };
    factories.makeLogin = [] (ZKAudioProcessor& processor) -> std::shared_ptr<ZKModal>
    {
        return std::make_shared<ZKLoginModal> (processor, processor.onlineManager, false);
    };
    factories.makeMyAccount = [] (ZKAudioProcessor& processor) -> std::shared_ptr<ZKModal>
    {
        return std::make_shared<ZKMyAccountModal> (processor.onlineManager);
    };
    factories.makeVersionPrompt = [] (ZKAudioProcessor& processor) -> std::shared_ptr<ZKVersionPrompt>
    {
        return std::make_shared<ZKVersionChecker> (processor);
    };
}
