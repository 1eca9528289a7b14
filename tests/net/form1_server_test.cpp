// The server inside the main window: started by the constructor, fed by single_shot, stopped by
// FormClose, with the window's client-error handler. Real loopback clients.
#include <gtest/gtest.h>

#include <QPushButton>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "panel/form1.h"
#include "tests/support/loopback_client.h"
#include "tests/support/message_box.h"
#include "tests/support/telegram_check.h"
#include "tests/support/wait.h"

namespace {

using test_support::LoopbackClient;
using test_support::wait_until;

// Each test gets a new window whose server listens on port 0, so the system picks a free port.
// That port is read back into port for the clients to use.
class Form1ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("INTERVAL");
        form = std::make_unique<TForm1>(panel::PanelSetup{.server_port = 0});
        port = form->ServerSocket->bound_port();
        ASSERT_TRUE(form->ServerSocket->Active());
    }
    void TearDown() override { form.reset(); }
    // Waits until the server counts the new connection. Without this, a later broadcast could go
    // out before the client is on the list.
    std::unique_ptr<LoopbackClient> accepted_client() {
        const int before = form->ServerSocket->active_connections();
        auto client = std::make_unique<LoopbackClient>(port);
        EXPECT_TRUE(
            wait_until([&] { return form->ServerSocket->active_connections() == before + 1; }));
        return client;
    }

    std::unique_ptr<TForm1> form;
    std::uint16_t port = 0;
};

TEST_F(Form1ServerTest, SingleSendsTheComposedTelegramToEveryClient) {
    auto first = accepted_client();
    auto second = accepted_client();
    // The click fills the global telegramBuffer, and each client must receive exactly those bytes,
    // in full and well formed.
    form->Button4->click();
    ASSERT_FALSE(telegramBuffer.empty());
    for (LoopbackClient* client : {first.get(), second.get()}) {
        ASSERT_TRUE(client->wait_for_bytes(telegramBuffer.size()));
        EXPECT_EQ(client->received(), telegramBuffer);
        const auto check = test_support::check_telegram(client->received());
        EXPECT_TRUE(check.ok) << check.why << ": " << client->received();
    }
}

// For every kind of error the handler sets the code to 0. It closes the connection only for
// eeConnect. Each pass waits for the count to fall back to 0, so the connection picked is the only
// one.
TEST_F(Form1ServerTest, ClientErrorHandlerClearsEveryKindAndClosesOnlyOnConnect) {
    const net::TErrorEvent kinds[] = {net::eeGeneral, net::eeSend,       net::eeReceive,
                                      net::eeConnect, net::eeDisconnect, net::eeAccept};
    for (const net::TErrorEvent kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto client = accepted_client();
        net::TCustomWinSocket* connection =
            form->ServerSocket->connection(form->ServerSocket->active_connections() - 1);
        int code = ECONNRESET;
        form->ServerSocketClientError(form->ServerSocket, connection, kind, code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(connection->connected(), kind != net::eeConnect);
        connection->close();
        ASSERT_TRUE(wait_until([&] { return form->ServerSocket->active_connections() == 0; }));
    }
}

TEST_F(Form1ServerTest, FormCloseClosesEveryClientAndStopsListening) {
    auto first = accepted_client();
    auto second = accepted_client();
    // Closing the window runs FormClose.
    form->close();
    EXPECT_FALSE(form->ServerSocket->Active());
    EXPECT_TRUE(first->wait_for_close());
    EXPECT_TRUE(second->wait_for_close());
    // After the close, connecting to the same port must fail.
    LoopbackClient refused(port);
    EXPECT_FALSE(refused.ok());
}

// The window hands its server its own handler: a client that resets is dropped at the next
// telegram, silently, and the others go on receiving.
TEST_F(Form1ServerTest, ResetClientIsDroppedWithoutAnyReport) {
    test_support::MessageBoxCatcher boxes;
    auto leaving = accepted_client();
    auto staying = accepted_client();
    // The reset is noticed only when a send to that client fails. Two clicks make sure a failing
    // send happens, and the remaining client still receives both telegrams.
    leaving->reset();
    for (int telegram = 1; telegram <= 2; ++telegram) {
        SCOPED_TRACE(telegram);
        form->Button4->click();
        ASSERT_TRUE(staying->wait_for_bytes(telegram * telegramBuffer.size()));
    }
    EXPECT_TRUE(wait_until([&] { return form->ServerSocket->active_connections() == 1; }));
    EXPECT_TRUE(boxes.shown().empty()) << boxes.shown().front().text.toStdString();
}

TEST(Form1ServerStart, TakenPortEndsTheConstructionWithTheBindError) {
    const test_support::PortHolder other_program;
    ASSERT_TRUE(other_program.ok());
    try {
        // PortHolder keeps the port bound, so the constructor must throw ESocketError naming bind.
        // Building the window without an exception counts as a failure.
        TForm1 form(panel::PanelSetup{.server_port = other_program.port()});
        ADD_FAILURE() << "the window was built without its server";
    } catch (const net::ESocketError& error) {
        EXPECT_NE(std::string(error.what()).find("on API 'bind'"), std::string::npos)
            << error.what();
    }
}

}  // namespace
