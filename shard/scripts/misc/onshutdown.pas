{ Runs when the shutdown begins; the server waits for it before it
  disconnects the players and saves the world. }
uses Basic, Vrel, PrimitiveVrel;

begin
  Announce('the world is closing; it will be saved.');
end.
