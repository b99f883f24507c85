// The main window: the named objects taken from main.glade, the skin's
// images and colours, and the fixed widgets made at start-up.
#pragma once

#include <gtk/gtk.h>

#include <string>

extern GtkBuilder* builder;
extern GtkWidget* window;          // "frmMain"
extern GtkLabel* lbPage;
extern GtkLabel* lbDialFunc;
extern GtkNotebook* topPageBook;
extern GtkLabel* lbWait;           // "lbWaitMsg", the wait page's message
extern GtkWidget* waitSpinner;
extern GtkWidget* vu[2];
extern GtkWidget* pageIndicator;
extern GtkWidget* butFunc[4];
extern GtkWidget* butFuncImage[4];
extern GdkPixbuf* pixbuf[10];      // up, down, left, right, back, visual, params, folder_unsel, effect_unsel, console
extern GdkColor TextBackColor;
extern GdkColor TextForeColor;

// Pages of topPageBook.
enum TopPage {
  kPageBoard = 0,
  kPageMenu = 1,
  kPageParams = 3,
  kPageListChooser = 4,
  kPageNameInput = 5,
  kPageExtra = 6,
  kPageBoardSetup = 7,
  kPageWait = 8,
  kPageEditor = 9,
  kPageContainer = 10,
  kPageSettings = 11,
};

// Loads main.glade and takes the named objects; false (with a line on
// standard output) when the description is missing, unreadable or lacks
// one of them.
bool loadMainWindow(const std::string& gladePath);

// Parses the skin's style file, copies the "*list_label" colours and
// loads the ten button images (a missing image stays empty).
void loadSkin(const std::string& hostPrefix, const std::string& skin);

// Creates the fixed widgets of every screen in their containers.
void buildFixedWidgets(int pages);

// Shows `text` on the wait page and switches to the wait screen.
void showWaitPage(const char* text);

// Destroys the window with every widget in it and releases the skin's
// images and the builder (teardown, once the main loop has ended).
void releaseMainWindow();

struct Chain;
// Called once by the start-up thread after the chain exists and before any
// board loads: fills the modules' host context from this window and
// `chain`.
void extraInitHostContext(Chain* chain);

// Sets the wait page's message from a thread other than the main one.
void setWaitText(const char* text);
